#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtPlugin>
#include <memory>

#include "error.h"

namespace qlt {

namespace db {
class Connection;
}

// What every component class offers the main program. The connections
// belong to the main program; a component only borrows them.
class Component : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Unloads the main window when it is still open.
    ~Component() override;

    // Opens the component's main window on the chosen table and menu entry.
    // Failures are reported by the component itself.
    virtual void Start(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
                       const QString& pSheetName, const QString& pVer) = 0;

    // True from Start until the main window is unloaded.
    bool VisibleForm() const { return visibleForm_; }

signals:
    void FormUnloaded();

protected:
    // Takes the component's main window: VisibleForm turns true, and when the
    // window is closed (and so deleted) it turns false and FormUnloaded is raised.
    void setFrmMain(QWidget* form);
    QWidget* frmMain() const { return frmMain_; }

private:
    void frmMain_Unload();

    bool visibleForm_ = false;
    QPointer<QWidget> frmMain_;
};

// A component whose main window is one form class: Form(controlDb, dataDb, table,
// entry title, version) builds the window, load() fills it and reports its
// own failures.
template <typename Form>
class FormComponent final : public Component {
public:
    void Start(db::Connection& controlDb, db::Connection& dataDb, const QString& tableName,
               const QString& pSheetName, const QString& pVer) override {
        auto* form = new Form(controlDb, dataDb, tableName, pSheetName, pVer);
        setFrmMain(form);
        // Filled and placed before it shows; a window whose start failed
        // still opens so the user can close it.
        form->load();
        form->show();
    }
};

// Root object of a component library: makes the classes named in ProgIDs.
class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    // nullptr when the library has no class of that name.
    virtual Component* create(const QString& className) = 0;
};

// Creates the component of a ProgID "qltNNNNN.clsNNNNN" from the library
// "qltNNNNN" in folder; the reason of a failure goes into *error.
std::unique_ptr<Component> CreateComponent(const QString& progId, const QString& folder,
                                           Error* error);

}  // namespace qlt

#define QuilletComponentFactory_iid "jp.quillet.ComponentFactory/1"
Q_DECLARE_INTERFACE(qlt::ComponentFactory, QuilletComponentFactory_iid)
