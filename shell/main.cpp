/*
 * Creates the application object, sets its name from AppTitle and calls InstallQtJapanese, then
 * returns the shell's Main exit code.
 */
#include <QApplication>

#include "appinfo.h"
#include "formsupport.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(qlt::AppTitle());
    qlt::InstallQtJapanese();
    return qlt::shell::Main();
}
