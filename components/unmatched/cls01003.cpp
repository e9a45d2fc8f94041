// Component 01003: the received mails that matched no mail type.
#include "component.h"
#include "frm01003.h"

namespace qlt::unmatched {

class Factory01003 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls01003") ? new FormComponent<Frm01003> : nullptr;
    }
};

}  // namespace qlt::unmatched

#include "cls01003.moc"
