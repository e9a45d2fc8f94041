/*
 * Implements a modal dialog that backs up the databases as the program ends. It either compacts
 * the database files in place and copies them into a DB folder named by weekday, or dumps a server
 * database. BackupDatabase stores the base name and calls exec, and showEvent posts DoBackup so it
 * runs once the dialog is visible, then accepts. File work runs on its own thread through
 * RunBeside while a local event loop keeps the labels painting, and working_ blocks closing
 * meanwhile. The backup answer is either set beforehand with setAnswer or asked inside DoBackup.
 */
#include "frmdlgbackup.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "appinfo.h"
#include "databaseurl.h"
#include "messages.h"

namespace qlt::shell {

namespace {

// The scratch file that compaction writes to, in the current folder.
const QString kScratch = QStringLiteral("WK.MDB");

// User input is excluded, so clicks do nothing while the dialog waits.
void Pump() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// Resolves a path against the current directory.
QString Native(const QString& relative) { return QDir::current().filePath(relative); }

// Runs work on a thread of its own; meanwhile the dialog keeps painting its
// texts, which a window busy with the files could not.
template <typename F>
void RunBeside(F&& work) {
    QEventLoop loop;
    // The work may capture locals by reference; this is sound because RunBeside returns only after
    // the thread has finished and been waited for.
    QThread* thread = QThread::create(std::forward<F>(work));
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
    delete thread;
}

}  // namespace

QString DayName(const QDate& date) {
    // The system locale's short weekday name, so each weekday has one copy, which is overwritten a
    // week later.
    return QLocale::system().toString(date, QStringLiteral("ddd"));
}

FrmDlgBackup::FrmDlgBackup(ShellContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmDlgBackup"));
    setWindowTitle(QStringLiteral("BACKUP"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    // Read from a distance while the program ends: large, centred, whole.
    for (QLabel* label : {Label1, Label2}) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 1.4);
        label->setFont(font);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        // Each label is at least one text line plus 4 pixels high.
        label->setMinimumHeight(label->fontMetrics().height() + 4);
    }
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    prgBusy = new QProgressBar(this);
    prgBusy->setObjectName(QStringLiteral("prgBusy"));
    // A 0 to 0 range makes the bar a moving busy indicator.
    prgBusy->setRange(0, 0);  // moving while the files are worked on
    prgBusy->setTextVisible(false);
    prgBusy->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addStretch();
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    layout->addWidget(prgBusy);
    layout->addStretch();
    // The dialog is wide enough for the finishing text plus 80 pixels, and at least 360.
    setMinimumWidth(std::max(
        360, Label2->fontMetrics().horizontalAdvance(QStringLiteral("バックアップが終了しました")) +
                 80));
    resize(minimumWidth(), 160);
}

void FrmDlgBackup::closeEvent(QCloseEvent* event) {
    // Half-copied files are worse than waiting a moment.
    if (working_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void FrmDlgBackup::reject() {
    // Escape does nothing while files are being worked on.
    if (!working_) QDialog::reject();
}

void FrmDlgBackup::BackupDatabase(const QString& strBaseName) {
    // Without an open control connection there is no backup and no dialog.
    if (!ctx_.ControlConnection.isOpen()) return;
    baseName_ = strBaseName;
    exec();
}

void FrmDlgBackup::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Runs once the dialog is on screen, so its labels can show progress.
    QTimer::singleShot(0, this, [this] {
        if (!baseName_.isEmpty()) {
            if (QScreen* s = screen()) {
                const QRect r = s->availableGeometry();
                move(r.x() + (r.width() - width()) / 2, r.y() + (r.height() - height()) / 2);
            }
            repaint();
            Pump();
            DoBackup(baseName_);
            baseName_.clear();
        }
        accept();
    });
}

bool FrmDlgBackup::compact(const QString& database) {
    QString failure;
    // database is captured by value; failure is filled on the worker thread and read after
    // RunBeside returns.
    RunBeside([&failure, database] { failure = CompactInPlace(database); });
    if (failure.isEmpty()) return true;
    ShowMessage(failure, MsgIcon::Critical);
    return false;
}

// The failure's text for the user; empty on success. Touches files only.
QString CompactInPlace(const QString& database) {
    // A scratch file left from an earlier run is removed first.
    QFile::remove(Native(kScratch));
    Error e;
    if (!db::CompactDatabase(Native(database), Native(kScratch), &e)) {
        QFile::remove(Native(kScratch));
        return QStringLiteral("%1\r\n(エラー番号 %2)").arg(e.description).arg(e.number);
    }
    // One rename puts the compact file in place of the database, so there is
    // no moment at which the database file is missing; on failure the
    // original stays untouched.
    if (std::rename(QFile::encodeName(Native(kScratch)).constData(),
                    QFile::encodeName(Native(database)).constData()) != 0) {
        // errno is saved before QFile::remove can change it.
        const int err = errno;
        QFile::remove(Native(kScratch));
        return QStringLiteral("%1 を置き換えられません：%2\r\n(エラー番号 %3)")
            .arg(database, QString::fromLocal8Bit(std::strerror(err)))
            .arg(err);
    }
    // The rename itself is on disk only once the folder is.
    db::SyncToDisk(QFileInfo(Native(database)).absolutePath());
    return {};
}

MsgAnswer FrmDlgBackup::AskBeforeClosing() {
    const QString question = QStringLiteral(
        "終了前に、データベースのバックアップを行いますか？\r\n"
        "「はい」を選ぶとバックアップを行ってから終了します。\r\n"
        "「いいえ」を選ぶとバックアップを行わずに終了します。\r\n"
        "「キャンセル」を選ぶと終了せずにメニューに戻ります。");
    return AskYesNoCancel(question, MsgIcon::Question);
}

MsgAnswer FrmDlgBackup::AskBeforeClosing(const ShellContext& ctx) {
    // The usual question is asked unless the database is on a server and no pg_dump program is
    // found.
    if (ctx.databaseUrl.isEmpty() || !db::PgDumpProgram().isEmpty()) return AskBeforeClosing();
    const MsgAnswer answer = AskYesNo(
        QStringLiteral("データベースは PostgreSQL サーバにあります。このパソコンには pg_dump が"
                       "ないため、ここではバックアップを行いません。サーバ側のバックアップを"
                       "ご利用ください。\r\n"
                       "終了しますか？\r\n"
                       "「いいえ」を選ぶと終了せずにメニューに戻ります。"),
        MsgIcon::Question);
    // "Yes, quit" becomes No (close without a backup) and "no" becomes Cancel (stay in the menu).
    return answer == MsgAnswer::Yes ? MsgAnswer::No : MsgAnswer::Cancel;
}

bool FrmDlgBackup::DoBackup(const QString& baseName) {
    if (!ctx_.ControlConnection.isOpen()) return true;
    // Both connections are closed before any file is compacted, copied or dumped.
    ctx_.ControlConnection.close();
    ctx_.DataConnection.close();

    const QString day = DayName(now().date());
    setWindowTitle(QStringLiteral("BACKUP ") + day);
    // An answer set with setAnswer is used; otherwise the question is asked here.
    const MsgAnswer answer = answer_ ? *answer_ : AskBeforeClosing(ctx_);
    // No or Cancel ends without a backup but still reports success; the connections stay closed.
    if (answer != MsgAnswer::Yes) return true;

    Label1->setText(QStringLiteral("バックアップ実行中"));
    Label2->setText(QStringLiteral("しばらくお待ちください"));
    prgBusy->show();
    working_ = true;
    // Lets the new labels and busy bar paint before the work starts.
    Pump();

    if (!ctx_.databaseUrl.isEmpty()) {
        // Both schemas in one dump, named after the day like the copies of the files.
        Error e;
        bool dumped = false;
        // For example, base name "nebu" on a day named "Mon" gives DB/nebuMon.dump.
        const QString dump =
            Native(QStringLiteral("DB/") + baseName + day + QStringLiteral(".dump"));
        RunBeside([&] {
            // The dump is tried only once the DB folder exists.
            dumped = QDir::current().mkpath(QStringLiteral("DB")) &&
                     db::DumpServerDatabase(ctx_.databaseUrl, dump, &e, ctx_.databasePassword);
        });
        working_ = false;
        prgBusy->hide();
        if (!dumped) {
            // An unset error means the folder could not be made.
            ShowMessage(e.isSet() ? e.description : QStringLiteral("DB フォルダを作成できません。"),
                        MsgIcon::Critical);
            return false;
        }
        Label1->setText(QString());
        Label2->setText(QStringLiteral("バックアップが終了しました"));
        QEventLoop wait;
        // The finishing text stays up for finishedDisplayMs before returning.
        QTimer::singleShot(finishedDisplayMs, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        return true;
    }

    // The kept received mails, once any were kept.
    const QString mails = QFileInfo(ctx_.controlPath).dir().filePath(MailStoreFileName());
    const bool haveMails = QFileInfo::exists(Native(mails));
    const bool compacted =
        compact(ctx_.dataPath) && compact(ctx_.controlPath) && (!haveMails || compact(mails));
    if (!compacted) {
        working_ = false;
        prgBusy->hide();
        return false;
    }

    // Both copies are tried; the last failure is reported.
    QString failure;
    // Each copy goes to a temporary file, is synced, then renamed over the target. Any failure
    // overwrites failure and removes the temporary file.
    const auto copy = [&failure](const QString& from, const QString& to) {
        // Copied beside the target first, so last week's copy survives a failed copy.
        const QString temp = Native(to) + QStringLiteral(".tmp");
        QFile::remove(temp);
        QFile src(Native(from));
        Error synced;
        if (!src.copy(temp)) {
            failure = src.errorString();
        } else if (!db::SyncToDisk(temp, &synced)) {
            failure = synced.description;
            QFile::remove(temp);
        } else if (std::rename(QFile::encodeName(temp).constData(),
                               QFile::encodeName(Native(to)).constData()) != 0) {
            failure = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(temp);
        }
    };
    // Taken again here, so the data and mail copies use the weekday at copy time, while the
    // control copy keeps the one in the title.
    const QString dataDay = DayName(now().date());
    RunBeside([&] {
        // The control copy uses the base name; the data and mail copies use the fixed names qlt
        // and qltmail.
        copy(ctx_.controlPath, QStringLiteral("DB/") + baseName + day + QStringLiteral(".MDB"));
        copy(ctx_.dataPath, QStringLiteral("DB/qlt") + dataDay + QStringLiteral(".MDB"));
        if (haveMails) copy(mails, QStringLiteral("DB/qltmail") + dataDay + QStringLiteral(".MDB"));
    });
    working_ = false;
    prgBusy->hide();
    // The busy bar is already hidden, so only the message shows the failure.
    if (!failure.isEmpty()) {
        ShowMessage(failure, MsgIcon::Critical);
        return false;
    }

    Label1->setText(QString());
    Label2->setText(QStringLiteral("バックアップが終了しました"));
    QEventLoop wait;
    QTimer::singleShot(finishedDisplayMs, &wait, &QEventLoop::quit);
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    return true;
}

}  // namespace qlt::shell
