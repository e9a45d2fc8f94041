#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

#include "database.h"
#include "reextract.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace qlt::reextract {

// Fills chosen columns of the rows of a date range, or of given rows, again
// from the kept mails with the saved rules: a preview of every cell that
// changes, then all of them in one transaction.
class DlgReextract final : public QDialog {
    Q_OBJECT
public:
    DlgReextract(db::Connection& controlDb, db::Connection& dataDb, const QString& table,
                 const QStringList& columns, QWidget* parent = nullptr);

    // Works on these rows instead of a date range.
    void setRows(const QStringList& rowIds);

    bool FuncPreview();
    bool FuncUpdate();

private:
    db::Connection& control_;
    db::Connection& data_;
    QString table_;
    QList<mail::CellChange> changes_;
    bool overwrite_ = false;
    QStringList rowIds_;

    QListWidget* lstCols;
    QDateEdit* dtFrom;
    QDateEdit* dtTo;
    QWidget* fraRange;
    QLabel* lblRows;
    QCheckBox* chkOver;
    QPushButton* cmdPre;
    QTableWidget* SS;
    QLabel* lblSum;
    QPushButton* cmdUpd;
    QPushButton* cmdEnd;
};

}  // namespace qlt::reextract
