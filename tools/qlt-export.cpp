// Writes the rows of a data table that meet search conditions into a sheet of
// a workbook, as the export screen does, without any window.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <optional>

#include "appinfo.h"
#include "database.h"
#include "databaseurl.h"
#include "searchsql.h"
#include "sheetexport.h"
#include "xlsxbook.h"

namespace {

// The values are the exit statuses listed in the help text: 1 when the export failed, 2 for usage,
// 3 when the databases or table are not usable.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kSetup = 3 };

// Writes the message to standard error in the local encoding and returns the code, so each check
// can end main with a single return Fail(...).
int Fail(int code, const QString& text) {
    std::fprintf(stderr, "qlt-export: %s\n", text.toLocal8Bit().constData());
    return code;
}

// Tries the slash form, then the dash form, on the trimmed text, and the first valid date wins.
// Text that matches neither, or names an impossible day such as month 13, gives nullopt.
std::optional<QDate> ParseDate(const QString& text) {
    for (const QString& f : {QStringLiteral("yyyy/MM/dd"), QStringLiteral("yyyy-MM-dd")}) {
        const QDate d = QDate::fromString(text.trimmed(), f);
        if (d.isValid()) return d;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlt-export"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Writes the rows of a data table that meet the conditions into a sheet of an\n"
        ".xlsx workbook, as the export screen does: a heading of column names, then one\n"
        "row per record, every value as text. Run it in the working folder (the one\n"
        "holding DB/NEBU.mdb and DB/QLT.mdb).\n\n"
        "Without --sheet the rows go into a new sheet added after the last one, or into\n"
        "sheet 1 when the workbook does not exist yet. --sheet N writes over the cells of\n"
        "the existing sheet N from A1 on and keeps everything outside them. The workbook\n"
        "is replaced only once the new one is complete.\n\n"
        "Conditions combine: --type (a mail type by name), --from and --to (登録日時,\n"
        "whole days, yyyy/mm/dd; either alone leaves that end open), and --where\n"
        "COLUMN=TEXT (the column contains TEXT; an empty TEXT finds empty columns),\n"
        "which may be repeated.\n\n"
        "On success prints \"N rows → FILE (sheet S)\". Exit status: 0 success, 1 the\n"
        "export failed (the workbook is unchanged), 2 wrong usage, 3 databases or table\n"
        "not usable."));
    p.addHelpOption();
    const QCommandLineOption table(QStringLiteral("table"),
                                   QStringLiteral("Data table to export (required)."),
                                   QStringLiteral("name"));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Workbook to write, .xlsx (required)."),
                                 QStringLiteral("file"));
    const QCommandLineOption sheet(
        QStringLiteral("sheet"),
        QStringLiteral("Existing sheet to write into (default: a new sheet)."),
        QStringLiteral("n"));
    const QCommandLineOption columns(
        QStringLiteral("columns"),
        QStringLiteral("Columns in this order, comma separated (default: all but the first)."),
        QStringLiteral("a,b,..."));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("Only rows of this mail type."),
                                  QStringLiteral("name"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Only rows registered on or after this day."),
                                  QStringLiteral("date"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Only rows registered on or before this day."),
                                QStringLiteral("date"));
    const QCommandLineOption where(QStringLiteral("where"),
                                   QStringLiteral("Only rows whose COLUMN contains TEXT."),
                                   QStringLiteral("column=text"));
    const QCommandLineOption format(
        QStringLiteral("auto-format"),
        QStringLiteral("Bold bordered heading kept in view, borders, fitting column widths."));
    p.addOptions({table, out, sheet, columns, type, from, to, where, format});
    p.addOption(qlt::db::DatabaseOption());
    p.process(app);

    if (!p.positionalArguments().isEmpty())
        return Fail(kUsage,
                    QStringLiteral("unexpected argument: ") + p.positionalArguments().first());
    if (!p.isSet(table) || !p.isSet(out))
        return Fail(kUsage, QStringLiteral("--table and --out are required (see --help)"));
    // 0 stands for "no --sheet" and leads to a new sheet further down. An explicit number must
    // parse and be 1 or more.
    int sheetNo = 0;
    if (p.isSet(sheet)) {
        bool ok = false;
        sheetNo = p.value(sheet).toInt(&ok);
        if (!ok || sheetNo < 1)
            return Fail(kUsage, QStringLiteral("--sheet needs a sheet number from 1 on"));
    }
    std::optional<QDate> first, last;
    // The assignment inside the condition stores the parsed date and fails only when parsing
    // failed. An option that is not set leaves that end empty.
    if (p.isSet(from) && !(first = ParseDate(p.value(from))))
        return Fail(kUsage, QStringLiteral("--from needs a date yyyy/mm/dd"));
    if (p.isSet(to) && !(last = ParseDate(p.value(to))))
        return Fail(kUsage, QStringLiteral("--to needs a date yyyy/mm/dd"));

    qlt::db::Connection data, control;
    qlt::Error e;
    // A failure here exits with 3, and the error number is appended in parentheses.
    if (!qlt::db::OpenDatabases(qlt::db::DatabaseUrlOption(p), QString(), control, data, &e))
        return Fail(kSetup, QStringLiteral("%1 (%2)").arg(e.description).arg(e.number));
    const QString tableName = p.value(table);
    QStringList all;
    // An empty list without an error means there is no such table, and that is reported separately
    // just below.
    if (!qlt::db::Catalog(data).columnNames(tableName, &all, &e))
        return Fail(kSetup, e.description);
    if (all.isEmpty()) return Fail(kSetup, QStringLiteral("no table %1").arg(tableName));
    QList<QPair<int, QString>> types;
    // The ids and names of the mail types feed both the --type lookup and the mailTypeName
    // function of the job.
    if (!qlt::exporter::MailTypes(control, &types, &e)) return Fail(kSetup, e.description);

    qlt::exporter::SheetExport job;
    job.autoFormat = p.isSet(format);
    // By default the first column is left out, because mid(1) drops index 0. --columns is split on
    // commas without trimming, so "a, b" asks for the column " b" and fails the check below.
    job.columns = p.isSet(columns) ? p.value(columns).split(u',') : all.mid(1);
    for (const QString& c : job.columns)
        if (!all.contains(c))
            return Fail(kUsage, QStringLiteral("%1 has no column \"%2\"").arg(tableName, c));
    // The lambda captures types by reference. That is valid because types lives until main
    // returns. An id with no matching type gives an empty string.
    job.mailTypeName = [&types](int id) {
        for (const auto& [tid, name] : types)
            if (tid == id) return name;
        return QString();
    };

    QList<qlt::search::SlotCondition> conditions;
    if (p.isSet(type)) {
        qlt::search::SlotCondition s;
        s.column = QStringLiteral("メールの種類");
        s.mailType = true;
        const QString name = qlt::search::TrimBlanks(p.value(type));
        // The first type whose name matches wins, because the test checks that no id has been set
        // yet. Later types with the same name are ignored.
        for (const auto& [tid, tname] : types)
            if (!s.typeId && tname == name) s.typeId = tid;
        // An empty or all-blank --type skips this check, so the condition is added without any
        // type id.
        if (!name.isEmpty() && !s.typeId)
            return Fail(kUsage, QStringLiteral("no mail type \"%1\"").arg(name));
        conditions << s;
    }
    for (const QString& w : p.values(where)) {
        // Splits at the first '=', so "件名=a=b" searches 件名 for "a=b". With no '=' at all, eq is -1
        // and the check below rejects the option.
        const qsizetype eq = w.indexOf(u'=');
        qlt::search::SlotCondition s;
        s.column = w.left(eq);
        s.text = w.mid(eq + 1);
        // The column must exist in the table. The text may be empty, which the help text describes
        // as finding empty columns.
        if (eq < 0 || !all.contains(s.column))
            return Fail(
                kUsage,
                QStringLiteral("--where needs COLUMN=TEXT with a column of %1").arg(tableName));
        conditions << s;
    }
    std::optional<qlt::search::DateRange> dates;
    // An open end gets an extreme day. With only --from, the range runs up to 9999-12-31; with
    // only --to, it starts at 0001-01-01.
    if (first || last)
        dates = qlt::search::DateRange{QStringLiteral("登録日時"), first.value_or(QDate(1, 1, 1)),
                                       last.value_or(QDate(9999, 12, 31))};
    // The statement is built once here, and WriteSheet runs it against the data connection.
    job.statement = qlt::search::BuildSearchSql(tableName, conditions, dates);

    // Loading and saving use the absolute path, while the success line prints the option as it was
    // given.
    const QString path = QFileInfo(p.value(out)).absoluteFilePath();
    qlt::xlsx::Workbook book;
    QString why;
    int target = sheetNo;
    if (QFileInfo::exists(path)) {
        if (!book.load(path, &why)) return Fail(kFailed, why);
        // A sheet number above the count fails before anything is written, so the workbook stays
        // as it was.
        if (sheetNo > book.sheetCount())
            return Fail(kFailed, QStringLiteral("%1 has %2 sheet(s), no sheet %3")
                                     .arg(path)
                                     .arg(book.sheetCount())
                                     .arg(sheetNo));
        // Without --sheet, a sheet is appended, and its number becomes the target. In a
        // three-sheet workbook the target is 4.
        if (sheetNo == 0) target = book.addSheet();
    } else {
        // A new workbook has only sheet 1, so only --sheet 1 or no --sheet is accepted here.
        if (sheetNo > 1)
            return Fail(
                kFailed,
                QStringLiteral("%1 does not exist, so has no sheet %2").arg(path).arg(sheetNo));
        book.createNew();
        target = 1;
    }
    int rows = 0;
    // Short-circuiting means save runs only after WriteSheet succeeded, so a failed write leaves
    // the file on disk untouched. why carries the message of whichever step failed.
    if (!qlt::exporter::WriteSheet(book, target, data, job, &rows, &why) || !book.save(path, &why))
        return Fail(kFailed, why);
    // target is the sheet actually written, which may be a newly added one, not the --sheet value.
    std::printf("%d rows → %s (sheet %d)\n", rows,
                QDir::toNativeSeparators(p.value(out)).toLocal8Bit().constData(), target);
    return kOk;
}
