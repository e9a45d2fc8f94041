/*
 * Writes one receive run's protocol log to a file named by its start time, trimming the folder to
 * the newest kKeptRuns logs.
 */
#include "receivelog.h"

#include <QDir>
#include <QLocale>

#include "mailtext.h"

namespace qlt::mail {

bool ReceiveLogFile::open(const QString& folder, const QDateTime& start) {
    QDir dir(folder);
    if (!dir.mkpath(QStringLiteral("."))) return false;
    // The C locale and year-to-second order make names sort by start time.
    const QString name = QStringLiteral("受信-") +
                         QLocale::c().toString(start, QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral(".log");
    file_.setFileName(dir.filePath(name));
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) return false;
    // Names sort by time: the oldest go first.
    const QStringList runs = dir.entryList({QStringLiteral("受信-*.log")}, QDir::Files, QDir::Name);
    // With 32 logs and kKeptRuns 30, i takes 0 and 1, removing the two oldest.
    for (qsizetype i = 0; i + kKeptRuns < runs.size(); ++i) dir.remove(runs[i]);
    return true;
}

void ReceiveLogFile::write(const QString& text) {
    if (!file_.isOpen()) return;
    file_.write(LogTextForDisplay(text).toUtf8());
    file_.flush();
}

}  // namespace qlt::mail
