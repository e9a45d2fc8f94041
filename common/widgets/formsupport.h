#pragma once

#include <QLocale>
#include <QString>

class QLabel;
class QWidget;

namespace qlt {

// Gives a control the name the screens and tests address it by.
template <typename T>
T* Named(T* widget, const QString& objectName) {
    widget->setObjectName(objectName);
    return widget;
}

// A window's caption: the screen's name, then "Quillet " + version.
QString ScreenTitle(const QString& screen, const QString& version);

// The caption ScreenTitle(entry, version) and the bold title label
// "【table】entry" that every component window carries; Escape closes the
// window (through its own close handling, so unsaved edits are asked about),
// F1 shows the user guide, and its place and size are kept (see below).
QLabel* SetUpComponentWindow(QWidget* window, const QString& objectName, const QString& table,
                             const QString& entry, const QString& version);

// Whether windows reopen where the user left them (the settings file's
// [WINDOW] section, by window name). The program turns it on; tests leave it
// off so that no run depends on another's settings.
void SetRememberWindowPlacement(bool on);
// Keeps a window's place and size whenever it hides (SetUpComponentWindow
// does this for component windows).
void KeepWindowPlacement(QWidget* window);

// Qt's own texts (standard buttons, file dialogs) in Japanese, like the
// program's: loads qtbase_ja from Qt's translations. False when not installed.
bool InstallQtJapanese();

// The locale of date boxes and calendars: Japanese, whatever the desktop's.
QLocale DateLocale();

// Places a window that is about to open: where the user left it last time,
// else centred over the window it belongs to (its parent, or the main
// menu), else centred on its screen, or at the top edge with atTop.
void CentreOnScreen(QWidget* window, bool atTop = false);

}  // namespace qlt
