/*
 * Shows the user guide in one help window and builds the About text. The window is tracked by a
 * guarded pointer that clears itself once the window, which deletes itself on close, is destroyed,
 * so ShowHelp raises the one it has or builds a new one under the asking window's top-level
 * window. InstallHelp binds a window's help key to ShowHelp for that window.
 */
#include "help.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>
#include <QWidget>

#include "appinfo.h"
#include "formsupport.h"
#include "messages.h"

namespace qlt {

namespace {

// Null until the first ShowHelp, and again once the window has been destroyed.
QPointer<QWidget> g_help;

// Absolute path with the platform's separators, as the About box shows it.
QString Native(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

}  // namespace

QString UserGuideHtml() {
    QFile f(QStringLiteral(":/quillet/userguide.html"));
    // A missing resource gives an empty guide rather than an error.
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll());
}

QString AboutText() {
    return AppTitle() + u' ' + VersionText() +
           QStringLiteral(
               "\n\nWeb フォームから届いたメールを、データベースの行に変えるツールです。\n"
               "ライセンス：MIT ライセンス（Copyright 2026 Quillet maintainers）\n\n"
               "データのデータベース：%1\n"
               "設定のデータベース：%2\n"
               "設定ファイル：%3")
               .arg(Native(DataDatabasePath()), Native(ControlDatabasePath()),
                    Native(SettingsFilePath()));
}

void ShowAbout() { ShowMessage(AboutText(), MsgIcon::Information); }

QWidget* ShowHelp(QWidget* owner) {
    // A modal window blocks every other window but its own children, so the
    // guide belongs to the window it was asked from.
    QWidget* parent = owner ? owner->window() : nullptr;
    if (g_help && g_help->parentWidget() != parent) g_help->close();
    if (!g_help) {
        auto* w = new QWidget(parent, Qt::Window);
        w->setObjectName(QStringLiteral("frmHelp"));
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->setWindowTitle(ScreenTitle(QStringLiteral("ヘルプ"), VersionText()));
        auto* text = Named(new QTextBrowser(w), QStringLiteral("txtGuide"));
        text->setOpenExternalLinks(true);
        text->setHtml(UserGuideHtml());
        auto* about = Named(new QPushButton(QStringLiteral("バージョン情報 (&A)"), w),
                            QStringLiteral("cmdAbout"));
        auto* close =
            Named(new QPushButton(QStringLiteral("閉じる (&Q)"), w), QStringLiteral("cmdEnd"));
        QObject::connect(about, &QPushButton::clicked, w, [] { ShowAbout(); });
        QObject::connect(close, &QPushButton::clicked, w, &QWidget::close);
        auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Escape), w);
        QObject::connect(shortcut, &QShortcut::activated, w, &QWidget::close);
        auto* buttons = new QHBoxLayout;
        buttons->addWidget(about);
        buttons->addStretch();
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(w);
        layout->addWidget(text, 1);
        layout->addLayout(buttons);
        // Default size; with a parent the window is then centred on the parent's frame: a frame
        // centred at (500, 400) puts the 640x560 window's top-left at (180, 120).
        w->resize(640, 560);
        if (parent) {
            const QRect r = parent->frameGeometry();
            w->move(r.center() - QPoint(w->width() / 2, w->height() / 2));
        }
        g_help = w;
    }
    // Shown, raised and activated on every call, so pressing F1 again brings an open guide to the
    // front.
    g_help->show();
    g_help->raise();
    g_help->activateWindow();
    return g_help;
}

void InstallHelp(QWidget* window) {
    auto* f1 = new QShortcut(QKeySequence(QKeySequence::HelpContents), window);
    // WindowShortcut makes the key work wherever the focus is inside this window.
    f1->setContext(Qt::WindowShortcut);
    QObject::connect(f1, &QShortcut::activated, window, [window] { ShowHelp(window); });
}

}  // namespace qlt
