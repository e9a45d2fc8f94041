#include "frmdlgbackup.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "appinfo.h"
#include "databaseurl.h"
#include "messages.h"

namespace qlt::shell {

namespace {

const QString kScratch = QStringLiteral("WK.MDB");

void Pump() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

QString Native(const QString& relative) { return QDir::current().filePath(relative); }

}  // namespace

QString DayName(const QDate& date) {
    return QLocale::system().toString(date, QStringLiteral("ddd"));
}

FrmDlgBackup::FrmDlgBackup(ShellContext& ctx, QWidget* parent) : QDialog(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmDlgBackup"));
    setWindowTitle(QStringLiteral("BACKUP"));
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(this);
    Label2->setObjectName(QStringLiteral("Label2"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Label2);
    resize(360, 120);
}

void FrmDlgBackup::BackupDatabase(const QString& strBaseName) {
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
    QFile::remove(Native(kScratch));
    Error e;
    if (!db::CompactDatabase(Native(database), Native(kScratch), &e)) {
        QFile::remove(Native(kScratch));
        ShowMessage(QStringLiteral("%1\r\n(エラー番号 %2)").arg(e.description).arg(e.number),
                    MsgIcon::Critical);
        return false;
    }
    // One rename puts the compact file in place of the database, so there is
    // no moment at which the database file is missing; on failure the
    // original stays untouched.
    if (std::rename(QFile::encodeName(Native(kScratch)).constData(),
                    QFile::encodeName(Native(database)).constData()) != 0) {
        const int err = errno;
        QFile::remove(Native(kScratch));
        ShowMessage(QStringLiteral("%1 を置き換えられません：%2\r\n(エラー番号 %3)")
                        .arg(database, QString::fromLocal8Bit(std::strerror(err)))
                        .arg(err),
                    MsgIcon::Critical);
        return false;
    }
    // The rename itself is on disk only once the folder is.
    db::SyncToDisk(QFileInfo(Native(database)).absolutePath());
    return true;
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
    if (ctx.databaseUrl.isEmpty() || !db::PgDumpProgram().isEmpty()) return AskBeforeClosing();
    const MsgAnswer answer = AskYesNo(
        QStringLiteral("データベースは PostgreSQL サーバにあります。このパソコンには pg_dump が"
                       "ないため、ここではバックアップを行いません。サーバ側のバックアップを"
                       "ご利用ください。\r\n"
                       "終了しますか？\r\n"
                       "「いいえ」を選ぶと終了せずにメニューに戻ります。"),
        MsgIcon::Question);
    return answer == MsgAnswer::Yes ? MsgAnswer::No : MsgAnswer::Cancel;
}

bool FrmDlgBackup::DoBackup(const QString& baseName) {
    if (!ctx_.ControlConnection.isOpen()) return true;
    ctx_.ControlConnection.close();
    ctx_.DataConnection.close();

    const QString day = DayName(now().date());
    setWindowTitle(QStringLiteral("BACKUP ") + day);
    const MsgAnswer answer = answer_ ? *answer_ : AskBeforeClosing(ctx_);
    if (answer != MsgAnswer::Yes) return true;

    Label1->setText(QStringLiteral("バックアップ実行中"));
    Label2->setText(QStringLiteral("しばらくお待ちください"));
    Pump();

    if (!ctx_.databaseUrl.isEmpty()) {
        // Both schemas in one dump, named after the day like the copies of the files.
        Error e;
        if (!QDir::current().mkpath(QStringLiteral("DB")) ||
            !db::DumpServerDatabase(
                ctx_.databaseUrl,
                Native(QStringLiteral("DB/") + baseName + day + QStringLiteral(".dump")), &e,
                ctx_.databasePassword)) {
            ShowMessage(e.isSet() ? e.description : QStringLiteral("DB フォルダを作成できません。"),
                        MsgIcon::Critical);
            return false;
        }
        Label1->setText(QString());
        Label2->setText(QStringLiteral("バックアップが終了しました"));
        QEventLoop wait;
        QTimer::singleShot(finishedDisplayMs, &wait, &QEventLoop::quit);
        wait.exec(QEventLoop::ExcludeUserInputEvents);
        return true;
    }

    if (!compact(ctx_.dataPath) || !compact(ctx_.controlPath)) return false;

    // Both copies are tried; the last failure is reported.
    QString failure;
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
    copy(ctx_.controlPath, QStringLiteral("DB/") + baseName + day + QStringLiteral(".MDB"));
    copy(ctx_.dataPath, QStringLiteral("DB/qlt") + DayName(now().date()) + QStringLiteral(".MDB"));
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
