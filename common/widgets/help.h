#pragma once

#include <QString>

class QWidget;

namespace qlt {

// The user guide and the About box, reached with F1 from every window.

// Makes F1 in window (and every window it opens) show the user guide.
void InstallHelp(QWidget* window);

// Shows the user guide window over owner, raising it when it is open already.
// The window is named "frmHelp".
QWidget* ShowHelp(QWidget* owner);

// The text of the About box: version, licence, and where the databases and
// the settings file of this run are.
QString AboutText();
void ShowAbout();

// The guide as shipped with the program (HTML).
QString UserGuideHtml();

}  // namespace qlt
