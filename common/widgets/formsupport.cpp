/*
 * Shared window helpers for the component screens: titles, Escape to close, help, the Japanese Qt
 * translation, the date locale and window placement. KeepWindowPlacement attaches an event filter
 * that writes a window's normal geometry to the settings file, under its object name, each time
 * the window hides. CentreOnScreen reads that back first. Both do anything only after
 * SetRememberWindowPlacement(true). Without a usable stored place, a window is centred over the
 * window it came from, or on its screen.
 */
#include "formsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QShortcut>
#include <QTranslator>
#include <QWidget>
#include <algorithm>

#include "appinfo.h"
#include "help.h"
#include "ini.h"

namespace qlt {

namespace {

// Off until SetRememberWindowPlacement turns it on; storing and restoring both check it.
bool g_rememberPlacement = false;
const QString kWindowSection = QStringLiteral("WINDOW");

// Keeps the window's place and size in the settings file whenever it hides.
class PlacementKeeper final : public QObject {
public:
    // Owned by the window, so it goes away with the window.
    explicit PlacementKeeper(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Hide && g_rememberPlacement &&
            !window_->isMinimized()) {
            // normalGeometry gives the restored size of a maximised window, stored as
            // "x,y,width,height", for example "120,80,800,600"; minimised windows are skipped
            // above.
            const QRect r = window_->normalGeometry();
            if (r.isValid())
                PutIni(SettingsFilePath(), kWindowSection, window_->objectName(),
                       QStringLiteral("%1,%2,%3,%4")
                           .arg(r.x())
                           .arg(r.y())
                           .arg(r.width())
                           .arg(r.height()));
        }
        // Never swallows the event, so the window hides as usual.
        return false;
    }

private:
    QWidget* window_;
};

// The stored place of the window, when it is still on a screen.
bool StoredPlacement(const QWidget* window, QRect* out) {
    // A window without an object name has no key and is never restored.
    if (!g_rememberPlacement || window->objectName().isEmpty()) return false;
    const QStringList v =
        GetIni(SettingsFilePath(), kWindowSection, window->objectName()).split(u',');
    if (v.size() != 4) return false;
    int n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = v[i].trimmed().toInt(&ok);
        if (!ok) return false;
    }
    const QRect r(n[0], n[1], n[2], n[3]);
    // A stored place smaller than 100 by 80 is ignored; at least 100 by 40 pixels of it must lie
    // on one screen's available area.
    if (r.width() < 100 || r.height() < 80) return false;
    // A screen that was unplugged since must not hide the window.
    for (const QScreen* s : QGuiApplication::screens())
        if (s->availableGeometry().intersected(r).width() >= 100 &&
            s->availableGeometry().intersected(r).height() >= 40)
            return (*out = r), true;
    return false;
}

QWidget* OwnerOf(QWidget* window) {
    // A parented window takes its parent's top-level window; otherwise the first visible top-level
    // window named frm00000 other than itself, or none.
    if (window->parentWidget()) return window->parentWidget()->window();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && w->objectName() == QStringLiteral("frm00000"))
            return w;
    return nullptr;
}

}  // namespace

QString ScreenTitle(const QString& screen, const QString& version) {
    return screen + QStringLiteral(" — Quillet ") + version;
}

void SetRememberWindowPlacement(bool on) { g_rememberPlacement = on; }

void KeepWindowPlacement(QWidget* window) { new PlacementKeeper(window); }

QLabel* SetUpComponentWindow(QWidget* window, const QString& objectName, const QString& table,
                             const QString& entry, const QString& version) {
    window->setObjectName(objectName);
    window->setWindowTitle(ScreenTitle(entry, version));
    // Escape closes the window from anywhere inside it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    escape->setContext(Qt::WindowShortcut);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
    InstallHelp(window);
    KeepWindowPlacement(window);
    // The label reads the table in 【】 brackets followed by the entry; the caller places the
    // returned label.
    auto* title =
        Named(new QLabel(QStringLiteral("【") + table + QStringLiteral("】") + entry, window),
              QStringLiteral("lblTitle"));
    QFont f = title->font();
    // 1.3 times the default size, and bold.
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    title->setFont(f);
    return title;
}

bool InstallQtJapanese() {
    // Owned by the application object; deleted again when the Qt translation file cannot be
    // loaded.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_ja"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QLocale DateLocale() { return QLocale(QLocale::Japanese, QLocale::Japan); }

void CentreOnScreen(QWidget* window, bool atTop) {
    QRect stored;
    // A stored place wins over centring.
    if (StoredPlacement(window, &stored)) {
        window->setGeometry(stored);
        return;
    }
    const QScreen* s = window->screen();
    if (!s) return;
    const QRect r = s->availableGeometry();
    if (QWidget* owner = OwnerOf(window)) {
        // Over the window it came from, but whole on the screen.
        const QPoint c = owner->frameGeometry().center();
        // Clamped so the window stays whole on screen: on a screen from 0 to 1919 with an 800-wide
        // window and the owner's centre at x 1800, x = 1400 becomes 1119. The max keeps a window
        // wider than the screen at its left edge.
        const int x = std::clamp(c.x() - window->width() / 2, r.left(),
                                 std::max(r.left(), r.right() - window->width()));
        const int y = std::clamp(c.y() - window->height() / 2, r.top(),
                                 std::max(r.top(), r.bottom() - window->height()));
        window->move(x, y);
        return;
    }
    // With no owner, the window is centred on the screen, or placed at its top edge when atTop is
    // set.
    window->move(r.x() + (r.width() - window->width()) / 2,
                 atTop ? r.y() : r.y() + (r.height() - window->height()) / 2);
}

}  // namespace qlt
