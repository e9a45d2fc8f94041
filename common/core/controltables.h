#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include "database.h"
#include "error.h"

namespace qlt {

// One shown row of t_UI, in menu order.
struct MenuRow {
    qint64 group = 0;  // メインメニュー位置
    QString groupName;
    QString title;  // ＵＩ名称
    QString uiId;   // UI-ID
};

// The rows of t_UI at a position above 0, by group and position.
bool ReadMenuRows(db::Connection& control, QList<MenuRow>* out, Error* error);

struct MailTypeName {
    int id = 0;
    QVariant name;  // NULL stays NULL
};

// The mail types of one data table, or of every table when allTables.
bool ReadMailTypeNames(db::Connection& control, const QString& table, bool allTables,
                       QList<MailTypeName>* out, Error* error);

}  // namespace qlt
