// Component 08101: the mail type editor.
#include "component.h"
#include "frm08101.h"

namespace qlt::mailtypes {

class Factory08101 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    // The host asks this plugin factory for components by class name. Only "cls08101" yields a
    // component, the form wrapped in FormComponent, and any other name gives nullptr.
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls08101") ? new FormComponent<Frm08101> : nullptr;
    }
};

}  // namespace qlt::mailtypes

#include "cls08101.moc"
