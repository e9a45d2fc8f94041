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

// The caption "Quillet " + version and the bold title label
// "【table】entry" that every component window carries.
QLabel* SetUpComponentWindow(QWidget* window, const QString& objectName, const QString& table,
                             const QString& entry, const QString& version);

// Qt's own texts (standard buttons, file dialogs) in Japanese, like the
// program's: loads qtbase_ja from Qt's translations. False when not installed.
bool InstallQtJapanese();

// The locale of date boxes and calendars: Japanese, whatever the desktop's.
QLocale DateLocale();

// Centres the window on its screen; atTop puts it at the top edge instead.
void CentreOnScreen(QWidget* window, bool atTop = false);

}  // namespace qlt
