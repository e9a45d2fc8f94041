// Component 01010: the table designer.
#include "component.h"
#include "frm01010.h"

namespace qlt::tabledesigner {

class Factory01010 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    // Hands out the table-designer form only for the class name cls01010; any other name gets
    // nullptr.
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls01010") ? new FormComponent<Frm01010> : nullptr;
    }
};

}  // namespace qlt::tabledesigner

#include "cls01010.moc"
