/*
 * Reads two control-database tables into plain lists: the menu rows of t_UI and the mail type
 * names. Both functions clear their output first, so a failed open leaves an empty list, and both
 * walk a forward recordset from its first row to eof.
 */
#include "controltables.h"

namespace qlt {

bool ReadMenuRows(db::Connection& control, QList<MenuRow>* out, Error* error) {
    out->clear();
    db::Recordset rs;
    // Rows at position 0 or below are left out of the menu, and ordering by group, then by
    // position within the group, gives the display order.
    if (!rs.open(control,
                 QStringLiteral("SELECT * FROM t_UI WHERE メインメニュー位置 > 0 ORDER BY "
                                "メインメニュー位置,サブメニュー位置"),
                 error))
        return false;
    for (; !rs.eof(); rs.moveNext()) {
        out->append({rs.value(QStringLiteral("メインメニュー位置")).toLongLong(),
                     rs.value(QStringLiteral("メインメニュー名")).toString(),
                     rs.value(QStringLiteral("ＵＩ名称")).toString(),
                     rs.value(QStringLiteral("UI-ID")).toString()});
    }
    return true;
}

bool ReadMailTypeNames(db::Connection& control, const QString& table, bool allTables,
                       QList<MailTypeName>* out, Error* error) {
    out->clear();
    db::Recordset rs;
    // Only the filtered query binds the table name as a parameter, which needs the overload that
    // takes parameters and a cursor; the unfiltered query uses the shorter overload.
    const bool opened =
        allTables
            ? rs.open(control, QStringLiteral("SELECT * FROM メールの種類"), error)
            : rs.open(control, QStringLiteral("SELECT * FROM メールの種類 WHERE テーブル名 = ?"),
                      {table}, db::Recordset::Cursor::ForwardOnly, error);
    if (!opened) return false;
    for (; !rs.eof(); rs.moveNext())
        out->append(
            {rs.value(QStringLiteral("ID")).toInt(), rs.value(QStringLiteral("メールの種類"))});
    return true;
}

}  // namespace qlt
