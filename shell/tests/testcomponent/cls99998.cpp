// A component for the launch tests: its window records what Start received.
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "component.h"
#include "database.h"

namespace {

// Each Start builds a new window and records on it, as dynamic properties, the table name and
// whether each connection was open. The menu tests read these back from frm99998 while it is on
// screen.
class Cls99998 final : public qlt::Component {
    Q_OBJECT
public:
    void Start(qlt::db::Connection& controlDb, qlt::db::Connection& dataDb,
               const QString& tableName, const QString& pSheetName, const QString& pVer) override {
        auto* form = new QWidget;
        form->setObjectName(QStringLiteral("frm99998"));
        // The caption is "Quillet " plus pVer, which the launch test compares with the version
        // text.
        form->setWindowTitle(QStringLiteral("Quillet ") + pVer);
        auto* title =
            new QLabel(QStringLiteral("【") + tableName + QStringLiteral("】") + pSheetName, form);
        title->setObjectName(QStringLiteral("lblTitle"));
        (new QVBoxLayout(form))->addWidget(title);
        form->setProperty("tableName", tableName);
        form->setProperty("controlOpen", controlDb.isOpen());
        form->setProperty("dataOpen", dataDb.isOpen());
        setFrmMain(form);
        form->show();
    }
};

// Plugin factory: only the class name cls99998 yields a component, and any other name yields null.
class Factory99998 final : public QObject, public qlt::ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    qlt::Component* create(const QString& className) override {
        return className == QStringLiteral("cls99998") ? new Cls99998 : nullptr;
    }
};

}  // namespace

#include "cls99998.moc"
