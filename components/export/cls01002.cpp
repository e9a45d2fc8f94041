// Component 01002: export of the rows found to a workbook.
#include "component.h"
#include "frm01002.h"

namespace qlt::exporter {

class Factory01002 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls01002") ? new FormComponent<Frm01002> : nullptr;
    }
};

}  // namespace qlt::exporter

#include "cls01002.moc"
