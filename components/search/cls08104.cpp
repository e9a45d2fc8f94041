// Component 08104: data search and record editing.
#include "component.h"
#include "frm08104.h"

namespace qlt::search {

// Qt plugin factory: the host asks for a component by class name and gets a FormComponent wrapping
// Frm08104 for "cls08104", or null for any other name.
class Factory08104 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls08104") ? new FormComponent<Frm08104> : nullptr;
    }
};

}  // namespace qlt::search

#include "cls08104.moc"
