#include "formsupport.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QWidget>

namespace qlt {

QLabel* SetUpComponentWindow(QWidget* window, const QString& objectName, const QString& table,
                             const QString& entry, const QString& version) {
    window->setObjectName(objectName);
    window->setWindowTitle(QStringLiteral("Quillet ") + version);
    auto* title =
        Named(new QLabel(QStringLiteral("【") + table + QStringLiteral("】") + entry, window),
              QStringLiteral("lblTitle"));
    QFont f = title->font();
    f.setPointSizeF(f.pointSizeF() * 1.3);
    f.setBold(true);
    title->setFont(f);
    return title;
}

bool InstallQtJapanese() {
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
    const QScreen* s = window->screen();
    if (!s) return;
    const QRect r = s->availableGeometry();
    window->move(r.x() + (r.width() - window->width()) / 2,
                 atTop ? r.y() : r.y() + (r.height() - window->height()) / 2);
}

}  // namespace qlt
