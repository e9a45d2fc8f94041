// Component 01001: the extraction rule editor.
#include "component.h"
#include "frm01001.h"

namespace qlt::rules {

// Plugin entry point: create returns a new form component wrapping Frm01001 when asked for class
// name "cls01001", and null for any other name.
class Factory01001 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls01001") ? new FormComponent<Frm01001> : nullptr;
    }
};

}  // namespace qlt::rules

#include "cls01001.moc"
