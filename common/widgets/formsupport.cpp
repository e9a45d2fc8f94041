#include "formsupport.h"

#include <QLabel>
#include <QScreen>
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

void CentreOnScreen(QWidget* window, bool atTop) {
    const QScreen* s = window->screen();
    if (!s) return;
    const QRect r = s->availableGeometry();
    window->move(r.x() + (r.width() - window->width()) / 2,
                 atTop ? r.y() : r.y() + (r.height() - window->height()) / 2);
}

}  // namespace qlt
