#include "component.h"

#include <QDir>
#include <QFileInfo>
#include <QPluginLoader>
#include <QRegularExpression>

#include "gridlayout.h"

namespace qlt {

namespace {
// The number the error box shows when a screen's library or class cannot be
// made, whatever the cause.
constexpr int kErrCannotCreateComponent = 429;
}  // namespace

Component::~Component() {
    if (frmMain_) {
        disconnect(frmMain_, nullptr, this, nullptr);
        delete frmMain_.data();
    }
}

void Component::setFrmMain(QWidget* form) {
    frmMain_ = form;
    form->setAttribute(Qt::WA_DeleteOnClose);
    connect(form, &QObject::destroyed, this, &Component::frmMain_Unload);
    visibleForm_ = true;
}

void Component::frmMain_Unload() {
    visibleForm_ = false;
    emit FormUnloaded();
}

std::unique_ptr<Component> CreateComponent(const QString& progId, const QString& folder,
                                           Error* error) {
    static const QRegularExpression shape(QStringLiteral("^(qlt\\d{5})\\.(cls\\d{5})$"));
    const auto m = shape.match(progId.trimmed());
    if (!m.hasMatch()) {
        SetError(
            error, kErrCannotCreateComponent,
            QStringLiteral("コンポーネント '%1' を作成できません。名前の形式が正しくありません。")
                .arg(progId));
        return nullptr;
    }
    const QString file = QDir(folder).filePath(m.captured(1) + QStringLiteral(".so"));
    if (!QFileInfo::exists(file)) {
        SetError(
            error, kErrCannotCreateComponent,
            QStringLiteral("コンポーネント '%1' を作成できません。ファイル '%2' が見つかりません。")
                .arg(progId, file));
        return nullptr;
    }
    // The loader keeps the library loaded for the rest of the run; unloading
    // under live objects would be worse than the memory it holds.
    QPluginLoader loader(file);
    QObject* root = loader.instance();
    if (!root) {
        SetError(error, kErrCannotCreateComponent,
                 QStringLiteral("コンポーネント '%1' を作成できません。%2")
                     .arg(progId, loader.errorString()));
        return nullptr;
    }
    auto* factory = qobject_cast<ComponentFactory*>(root);
    if (!factory) {
        SetError(error, kErrCannotCreateComponent,
                 QStringLiteral("コンポーネント '%1' を作成できません。'%2' "
                                "はこのシステムのコンポーネントではありません。")
                     .arg(progId, file));
        return nullptr;
    }
    std::unique_ptr<Component> c(factory->create(m.captured(2)));
    // Each component keeps its own sort direction, starting ascending.
    if (c) ResetSortOrder();
    if (!c) {
        SetError(error, kErrCannotCreateComponent,
                 QStringLiteral("コンポーネント '%1' を作成できません。クラス '%2' がありません。")
                     .arg(progId, m.captured(2)));
    }
    return c;
}

}  // namespace qlt
