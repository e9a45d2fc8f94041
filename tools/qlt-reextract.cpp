// Fills chosen columns of stored rows again from the kept received mails,
// after a rule was fixed or a column added, without any window. Runs in the
// working folder (the one holding DB/), prints every cell it changes, and
// writes them all in one transaction, or none with --dry-run.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "appinfo.h"
#include "database.h"
#include "databaseurl.h"
#include "reextract.h"

namespace {

// Exit statuses as the help text lists them; kFailed means the preview or the write failed and
// nothing was written, kSetup means the databases, table or columns could not be used.
enum Exit { kOk = 0, kFailed = 1, kUsage = 2, kSetup = 3 };

// Prints to standard error with the tool's name in front and hands the code back, so each check
// can end main with a single return Fail(...).
int Fail(int code, const QString& text) {
    QTextStream(stderr) << "qlt-reextract: " << text << "\n";
    return code;
}

// One line per value: line breaks and tabs shown as escapes.
QString Shown(const QVariant& v) {
    // A null value prints as (null) without quotes, so it stays distinct from an empty string,
    // which prints as "".
    if (v.isNull()) return QStringLiteral("(null)");
    QString s = qlt::db::BindableValue(v).toString();
    // The backslash is doubled before the other escapes are added. This keeps a real backslash
    // followed by n ("a\\nb") apart from an escaped line break ("a\nb").
    s.replace(u'\\', QStringLiteral("\\\\"));
    s.replace(u'\r', QStringLiteral("\\r"));
    s.replace(u'\n', QStringLiteral("\\n"));
    s.replace(u'\t', QStringLiteral("\\t"));
    return u'"' + s + u'"';
}

// yyyy-MM-dd or yyyy/MM/dd, optionally with hh:mm[:ss]; a bare --to date
// takes in its whole day.
QDateTime ParseDate(const QString& text, bool endOfDay) {
    // Slashes become dashes first, so 2024/02/01 and 2024-02-01 are both read by the same formats.
    QString t = text.trimmed();
    t.replace(u'/', u'-');
    // The formats are tried in order and the first valid result is returned; a time without
    // seconds and the ISO form with T are also accepted.
    for (const char* f : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-ddTHH:mm:ss"}) {
        const QDateTime dt = QDateTime::fromString(t, QString::fromLatin1(f));
        if (dt.isValid()) return dt;
    }
    // The single-letter M and d take one or two digits, so 2024-2-1 parses. A date like 2024/13/01
    // gives an invalid QDateTime, which main reports as a usage error.
    const QDate d = QDate::fromString(t, QStringLiteral("yyyy-M-d"));
    if (!d.isValid()) return {};
    // Using 23:59:59 for --to means a row registered at 2024-02-29 15:00 still counts for --to
    // 2024-02-29; --from starts at midnight.
    return endOfDay ? QDateTime(d, QTime(23, 59, 59)) : QDateTime(d, QTime(0, 0));
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qlt-reextract"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Fills the chosen columns of the rows of a Quillet data table again from the kept\n"
        "received mails, with the extraction rules as they are now. Run it in the working\n"
        "folder (the one holding DB/NEBU.mdb and DB/QLT.mdb).\n\n"
        "Every cell that changes is printed as: ID, column, old value, new value (line\n"
        "breaks shown as \\r and \\n); rows corrected by hand (更新日時 set) are listed\n"
        "as kept and left alone unless --overwrite-edited is given. A column whose rules\n"
        "find nothing in a mail keeps its value. All changes are written in one\n"
        "transaction; --dry-run writes nothing.\n\n"
        "Exit status: 0 success, 1 reading or writing failed (nothing was written),\n"
        "2 wrong usage, 3 databases, table or columns not usable."));
    p.addHelpOption();
    const QCommandLineOption table({QStringLiteral("t"), QStringLiteral("table")},
                                   QStringLiteral("Data table (required)."),
                                   QStringLiteral("name"));
    const QCommandLineOption columns({QStringLiteral("c"), QStringLiteral("columns")},
                                     QStringLiteral("Columns to fill again, comma-separated "
                                                    "(required)."),
                                     QStringLiteral("A,B"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Only rows registered on or after DATE."),
                                  QStringLiteral("DATE"));
    const QCommandLineOption to(QStringLiteral("to"),
                                QStringLiteral("Only rows registered on or before DATE."),
                                QStringLiteral("DATE"));
    const QCommandLineOption dryRun(QStringLiteral("dry-run"),
                                    QStringLiteral("Print the changes, write nothing."));
    const QCommandLineOption overwrite(QStringLiteral("overwrite-edited"),
                                       QStringLiteral("Also change rows corrected by hand."));
    p.addOptions({table, columns, from, to, dryRun, overwrite});
    p.addOption(qlt::db::DatabaseOption());
    // QCommandLineParser::process handles --help and unknown options itself and ends the program
    // there, before the checks below.
    p.process(app);

    if (!p.positionalArguments().isEmpty())
        return Fail(kUsage,
                    QStringLiteral("unexpected argument: ") + p.positionalArguments().first());
    if (!p.isSet(table) || !p.isSet(columns))
        return Fail(kUsage, QStringLiteral("--table and --columns are required (see --help)"));

    qlt::mail::ReextractRequest request;
    request.table = p.value(table);
    // Empty pieces from stray commas or blanks are dropped, so "A, ,B," gives A and B; if nothing
    // is left, the check below exits with kUsage.
    for (const QString& c : p.value(columns).split(u','))
        if (!c.trimmed().isEmpty()) request.columns << c.trimmed();
    if (request.columns.isEmpty()) return Fail(kUsage, QStringLiteral("--columns names no column"));
    if (p.isSet(from)) {
        request.from = ParseDate(p.value(from), false);
        if (!request.from.isValid())
            return Fail(kUsage, QStringLiteral("--from is not a date: ") + p.value(from));
    }
    if (p.isSet(to)) {
        request.to = ParseDate(p.value(to), true);
        if (!request.to.isValid())
            return Fail(kUsage, QStringLiteral("--to is not a date: ") + p.value(to));
    }
    // The two dates are compared only when both are given, so open-ended ranges stay allowed.
    if (request.from.isValid() && request.to.isValid() && request.from > request.to)
        return Fail(kUsage, QStringLiteral("--from is after --to"));
    request.overwriteEdited = p.isSet(overwrite);

    qlt::db::Connection data, control;
    qlt::Error e;
    // Opens the control and data databases. On failure the error's description and number are both
    // printed, and the exit status is kSetup.
    if (!qlt::db::OpenDatabases(qlt::db::DatabaseUrlOption(p), QString(), control, data, &e))
        return Fail(kSetup, QStringLiteral("%1 (%2)").arg(e.description).arg(e.number));
    QStringList names;
    // The table and every requested column are checked against the catalog before anything is
    // read, so a misspelt name ends the run with 3 rather than during the preview.
    if (!qlt::db::Catalog(data).columnNames(request.table, &names, &e))
        return Fail(kSetup, QStringLiteral("no table %1: %2").arg(request.table, e.description));
    for (const QString& c : request.columns)
        if (!names.contains(c))
            return Fail(kSetup, QStringLiteral("table %1 has no column %2").arg(request.table, c));

    qlt::mail::ReextractPreview preview;
    // Works out every change without writing. A failure here exits with 1 while the database is
    // still untouched.
    if (!qlt::mail::PreviewReextract(control, data, request, &preview, &e))
        return Fail(kFailed, e.description);
    QTextStream out(stdout);
    // Cells of hand-corrected rows are printed too, marked as kept, so the printed lines need not
    // match the count of cells to change.
    for (const qlt::mail::CellChange& c : preview.changes) {
        out << Shown(c.rowId) << '\t' << c.column << '\t' << Shown(c.oldValue) << '\t'
            << Shown(c.newValue);
        if (c.handEdited) out << "\tkept: corrected by hand";
        out << '\n';
    }
    // The total comes from changesToApply() rather than the size of the list, because the list
    // also holds the kept hand-edited cells.
    out << QStringLiteral("%1 row(s) read, %2 without a kept mail; %3 cell(s) to change")
               .arg(preview.rowsRead)
               .arg(preview.rowsWithoutMail)
               .arg(preview.changesToApply());
    if (preview.editedRowsKept > 0)
        out << QStringLiteral(", %1 row(s) corrected by hand kept").arg(preview.editedRowsKept);
    out << '\n';
    // A dry run ends here with 0 after the full report; ApplyReextract is never reached.
    if (p.isSet(dryRun)) {
        out << "dry run: nothing written\n";
        return kOk;
    }
    int written = 0;
    // Flushed so that the whole report is on standard output before any error from the write goes
    // to standard error.
    out.flush();
    // The full change list goes in together with the overwrite flag, and written receives the
    // count of cells actually stored; on failure the message says nothing was written, as the
    // single transaction promises.
    if (!qlt::mail::ApplyReextract(data, request.table, preview.changes, request.overwriteEdited,
                                   &written, &e))
        return Fail(kFailed, e.description + QStringLiteral(" (nothing was written)"));
    out << QStringLiteral("%1 cell(s) written\n").arg(written);
    return kOk;
}
