// Component 01004: the mail accounts screen and the receive run.
#include "component.h"
#include "frm01004.h"

namespace qlt::mail {

class Factory01004 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls01004") ? new FormComponent<Frm01004> : nullptr;
    }
};

}  // namespace qlt::mail

#include "cls01004.moc"
