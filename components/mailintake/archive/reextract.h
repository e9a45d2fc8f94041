#pragma once

// Filling columns of stored rows again from the kept mails, after a rule was
// fixed or a column added: first a preview of every cell that would change,
// then all of them in one transaction.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "database.h"
#include "extract.h"

namespace qlt::mail {

struct ReextractRequest {
    QString table;
    QStringList columns;
    // Rows by 登録日時 (either end may be invalid: open), or these IDs when
    // any are given.
    QDateTime from;
    QDateTime to;
    QStringList rowIds;
    // Rows with 更新日時 set were corrected by hand and are left alone unless
    // this is set.
    bool overwriteEdited = false;
    // Rules to use instead of the saved ones, by mail type ID.
    QHash<int, QList<ExtractionRule>> rules;
};

struct CellChange {
    QString rowId;
    QString column;
    QVariant oldValue;
    QVariant newValue;
    bool handEdited = false;  // kept unless overwriteEdited
};

struct ReextractPreview {
    QList<CellChange> changes;
    int rowsRead = 0;
    int rowsWithoutMail = 0;
    int editedRowsKept = 0;  // rows with a change that were corrected by hand
    int changesToApply() const;
};

// Reads the chosen rows and their kept mails and works out the new values.
// A column whose rules now find nothing keeps what it has.
bool PreviewReextract(db::Connection& control, db::Connection& data,
                      const ReextractRequest& request, ReextractPreview* preview, Error* error);

// Writes the changes in one transaction: all or none. A row corrected by
// hand since the preview is still left alone unless overwriteEdited.
bool ApplyReextract(db::Connection& data, const QString& table, const QList<CellChange>& changes,
                    bool overwriteEdited, int* written, Error* error);

// The values the rules would store from a received message: column → value.
QHash<QString, QVariant> ExtractFromMessage(const QString& message,
                                            const QList<ExtractionRule>& rules);

}  // namespace qlt::mail
