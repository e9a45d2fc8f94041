#include "startup.h"

#include <QApplication>
#include <QDir>
#include <QInputDialog>
#include <QLineEdit>
#include <QWidget>

#include "appinfo.h"
#include "databaseurl.h"
#include "formsupport.h"
#include "frm00000.h"
#include "messages.h"
#include "shellcontext.h"
#include "singleinstance.h"

namespace qlt::shell {

namespace {
bool TitleWindowExists(const QString& title) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == title) return true;
    return false;
}
}  // namespace

int Main(const StartOptions& options) {
    ShellContext ctx;
    ctx.componentFolder = options.componentFolder;
    InitGlobals(ctx);

    const QString title = AppTitle() + u' ' + ctx.version;
    SingleInstance instance(options.instanceKey.isEmpty() ? SingleInstance::defaultKey()
                                                          : options.instanceKey);
    if (TitleWindowExists(title) || !instance.acquire()) {
        ShowMessage(title + QStringLiteral(" は既に起動されています"), MsgIcon::None);
        instance.activateRunning();
        return 0;
    }

    Error e;
    const Folders folders = CurrentFolders();
    if (folders.installed) {
        // An installed program starts in the user's own working folder and
        // makes it, with the delivered databases, on first start.
        if (!PrepareUserFolders(folders, nullptr, &e) || !QDir::setCurrent(folders.workFolder)) {
            ShowMessage(QStringLiteral("作業フォルダを準備できませんでした。\r\n%1")
                            .arg(e.isSet() ? e.description : folders.workFolder),
                        MsgIcon::Critical);
            return 1;
        }
    }
    bool opened = OpenDatabases(ctx, &e);
    // The server wants a password that neither PGPASSWORD nor ~/.pgpass gave.
    for (int tries = 0; !opened && e.number == db::kErrPasswordNeeded && tries < 3; ++tries) {
        bool ok = false;
        const QString password = QInputDialog::getText(
            nullptr, AppTitle(),
            QStringLiteral("データベースサーバのパスワードを入力してください。\n%1")
                .arg(db::RedactedUrl(ctx.databaseUrl)),
            QLineEdit::Password, QString(), &ok);
        if (!ok) return 1;
        ctx.databasePassword = password;
        opened = OpenDatabases(ctx, &e);
    }
    if (!opened) {
        ShowMessage(QStringLiteral("データベースを開けませんでした。\r\nエラー番号：%1\r\n%2")
                        .arg(e.number)
                        .arg(e.description),
                    MsgIcon::Critical);
        return 1;
    }

    // A component's window can be the last one on screen while the menu is
    // hidden; closing it must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    SetRememberWindowPlacement(true);
    Frm00000 window(ctx);
    QObject::connect(&window, &Frm00000::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    QObject::connect(&instance, &SingleInstance::activationRequested, &window,
                     &Frm00000::activateFromOutside);
    window.load();
    return QApplication::exec();
}

}  // namespace qlt::shell
