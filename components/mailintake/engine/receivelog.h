#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>

namespace qlt::mail {

// The whole protocol log of one receive run, kept in a file of its own
// (DB/log/受信-yyyyMMdd-HHmmss.log under the working folder) as a person
// reads it, so that the start of a long run can be read after the log box
// has been trimmed. Only the newest runs are kept.
class ReceiveLogFile final {
public:
    static constexpr int kKeptRuns = 30;

    // Opens the run's file in folder (created when missing) and removes the
    // oldest files beyond kKeptRuns. False when the file cannot be written;
    // the run goes on without it.
    bool open(const QString& folder, const QDateTime& start);
    void write(const QString& text);
    void close() { file_.close(); }
    QString path() const { return file_.fileName(); }

private:
    QFile file_;
};

}  // namespace qlt::mail
