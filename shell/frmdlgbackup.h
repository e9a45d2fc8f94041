#pragma once

#include <QDateTime>
#include <QDialog>
#include <functional>
#include <optional>

#include "messages.h"
#include "shellcontext.h"

class QLabel;
class QProgressBar;

namespace qlt::shell {

// Offered when the main window closes: compacts both database files and
// keeps a copy of each named after the day of the week.
class FrmDlgBackup final : public QDialog {
    Q_OBJECT
public:
    explicit FrmDlgBackup(ShellContext& ctx, QWidget* parent = nullptr);

    // Shows the dialog, which asks and works, when the control connection is open.
    void BackupDatabase(const QString& strBaseName);

    // Runs in the working folder: asks (unless the answer was given), compacts,
    // copies. Returns false on a failure.
    bool DoBackup(const QString& baseName);

    // The question before closing; Cancel means the program stays open.
    static MsgAnswer AskBeforeClosing();
    // The same for the databases of ctx: a server without pg_dump on this PC
    // is not backed up here, and the question says so.
    static MsgAnswer AskBeforeClosing(const ShellContext& ctx);
    // The answer AskBeforeClosing got, so the dialog does not ask again.
    void setAnswer(MsgAnswer answer) { answer_ = answer; }

    // Test hooks: the clock and how long the finished message stays.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    int finishedDisplayMs = 2000;

    // Whether the files are being worked on; the dialog cannot be closed then.
    bool working() const { return working_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool compact(const QString& database);

    ShellContext& ctx_;
    QLabel* Label1;
    QLabel* Label2;
    QProgressBar* prgBusy;
    bool working_ = false;
    QString baseName_;
    std::optional<MsgAnswer> answer_;
};

// Compacts a database file (relative to the working folder) in place;
// the failure's text for the user, empty on success. Files only, no window.
QString CompactInPlace(const QString& database);

// Abbreviated weekday name of the system locale ("ddd").
QString DayName(const QDate& date);

}  // namespace qlt::shell
