#pragma once

#include <QWidget>

#include "shellcontext.h"

class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace qlt::shell {

// The main menu: data table choice, menu groups and entries from t_UI, and
// the launching of components.
class Frm00000 final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGroups = 21;
    static constexpr int kEntries = 51;

    explicit Frm00000(ShellContext& ctx, QWidget* parent = nullptr);

    // Window load: table list, menu, centring, focus.
    void load();

    void SetCbo();
    bool SetMenu(Error* error);
    void SetSubMenu();
    void RunMenu();
    void RunComponent(const QString& progId);

    bool componentRunning() const { return running_; }

    // Menu arrays, for tests and for the lists.
    QString mainMenuName(int g) const { return MainMenuName[g]; }
    QString subMenuName(int g, int e) const { return SubMenuName[g][e]; }
    QString subMenuProgId(int g, int e) const { return SubMenuProgID[g][e]; }

    // Brings the window (or the running component's window) to the front.
    void activateFromOutside();

signals:
    // The window was closed for good: the program ends.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveCboIndex();

    ShellContext& ctx_;
    QLabel* Label5;
    QComboBox* cbo;
    QListWidget* lst[2];
    QPushButton* cmd[2];
    QPushButton* cmdHelp;
    QString MainMenuName[kGroups];
    QString SubMenuName[kGroups][kEntries];
    QString SubMenuProgID[kGroups][kEntries];
    bool running_ = false;
    bool closing_ = false;
};

}  // namespace qlt::shell
