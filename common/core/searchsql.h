#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QVariantList>
#include <optional>

namespace qlt::search {

// One checked condition slot of the search panel.
struct SlotCondition {
    QString column;
    // The mail-type column: compared with typeId, or with 0/NULL when no type is chosen.
    bool mailType = false;
    std::optional<qint64> typeId;
    // Text slots: looked for as a substring; blank or empty looks for an empty column.
    QString text;
};

// Rows whose date column falls on first … last, whole days.
struct DateRange {
    QString column;
    QDate first;
    QDate last;
};

// How condition texts meet the stored ones: as typed, or with full-width and
// half-width forms alike (FoldWidth on both sides).
enum class TextMatch { Exact, FoldWidth };

struct SearchStatement {
    QString sql;
    QVariantList params;  // bound to the "?" marks in order
};

// Half-width blanks trimmed from both ends; the full-width space stays.
QString TrimBlanks(const QString& text);

// The user's text as a LIKE pattern that matches it literally as a substring
// (used with ESCAPE '\').
QString ContainsPattern(const QString& text);

// The search statement over one data table: clauses in slot order, then the
// date range, each on its own line (CR). Condition texts are bound, never
// written into the statement.
SearchStatement BuildSearchSql(const QString& table, const QList<SlotCondition>& conditions,
                               const std::optional<DateRange>& dates,
                               TextMatch match = TextMatch::Exact);

}  // namespace qlt::search
