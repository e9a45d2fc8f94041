// Component 01004: the mail accounts screen and the receive run.
#include "component.h"
#include "frm01004.h"
#include "messages.h"

namespace qlt::mail {

class Cls01004 final : public Component {
    Q_OBJECT
public:
    void Start(db::Connection& vDB, db::Connection& vDB2, const QString& pTblName,
               const QString& pSheetName, const QString& pVer) override {
        auto* form = new Frm01004(vDB, vDB2, pTblName, pSheetName, pVer);
        setFrmMain(form);
        form->show();
        // A failed start still leaves the window to the user, who can close it.
        form->load();
    }
};

class Factory01004 final : public QObject, public ComponentFactory {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QuilletComponentFactory_iid)
    Q_INTERFACES(qlt::ComponentFactory)
public:
    Component* create(const QString& className) override {
        return className == QStringLiteral("cls01004") ? new Cls01004 : nullptr;
    }
};

}  // namespace qlt::mail

#include "cls01004.moc"
