#include <QApplication>

#include "appinfo.h"
#include "startup.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(qlt::AppTitle());
    return qlt::shell::Main();
}
