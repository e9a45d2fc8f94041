/*
 * Implements the main menu window: a combo of data tables, a list of menu groups, a list of the
 * chosen group's entries, and buttons. load fills the combo (SetCbo), then the name and id arrays
 * from the control database (SetMenu), then the group list. Choosing a group refills the entries
 * (SetSubMenu). Running an entry (RunMenu, then RunComponent) creates a component by its id and
 * hides this window until the component's form is gone. running_ blocks a second launch and
 * closing meanwhile. Closing asks about a backup and runs FrmDlgBackup first, and the chosen table
 * index is kept in the settings file for the next SetCbo.
 */
#include "frm00000.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "appinfo.h"
#include "component.h"
#include "controltables.h"
#include "formsupport.h"
#include "frmdlgbackup.h"
#include "help.h"
#include "ini.h"
#include "messages.h"
#include "routines.h"

namespace qlt::shell {

Frm00000::Frm00000(ShellContext& ctx, QWidget* parent) : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frm00000"));
    Label5 = new QLabel(QStringLiteral("選択メニュー"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    cbo = new QComboBox(this);
    cbo->setObjectName(QStringLiteral("cbo"));
    // Both lists are filtered for the focus colouring, and the entries list also for the Enter
    // key.
    for (int i = 0; i < 2; ++i) {
        lst[i] = new QListWidget(this);
        lst[i]->setObjectName(QStringLiteral("lst(%1)").arg(i));
        lst[i]->installEventFilter(this);
    }
    cmd[0] = new QPushButton(QStringLiteral("決定(&O)"), this);
    cmd[1] = new QPushButton(QStringLiteral("終了(&Q)"), this);
    for (int i = 0; i < 2; ++i) cmd[i]->setObjectName(QStringLiteral("cmd(%1)").arg(i));
    cmdHelp = new QPushButton(QStringLiteral("ヘルプ(&H)"), this);
    cmdHelp->setObjectName(QStringLiteral("cmdHelp"));
    cmdHelp->setToolTip(QStringLiteral("使い方とバージョン情報（F1）"));

    auto* lists = new QHBoxLayout;
    // The group list gets 2 parts of the width and the entries list 3.
    lists->addWidget(lst[0], 2);
    lists->addWidget(lst[1], 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmd[0]);
    buttons->addWidget(cmd[1]);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label5);
    layout->addWidget(cbo);
    layout->addLayout(lists, 1);
    layout->addLayout(buttons);
    resize(560, 400);

    // A change of group refills the entries list.
    connect(lst[0], &QListWidget::currentRowChanged, this, [this] { SetSubMenu(); });
    connect(lst[1], &QListWidget::itemDoubleClicked, this, [this] { RunMenu(); });
    connect(cmd[0], &QPushButton::clicked, this, [this] { RunMenu(); });
    // close goes through closeEvent, so the running check and backup question apply to the button
    // too.
    connect(cmd[1], &QPushButton::clicked, this, [this] { close(); });
    connect(cmdHelp, &QPushButton::clicked, this, [this] { ShowHelp(this); });
    InstallHelp(this);
    KeepWindowPlacement(this);
}

void Frm00000::load() {
    setWindowTitle(AppTitle() + u' ' + ctx_.version);
    SetCbo();
    Error e;
    if (!SetMenu(&e)) ShowErr(e);
    lst[0]->clear();
    // Groups are shown up to the first empty name; SetMenu fills them from index 0 without gaps.
    for (int g = 0; g < kGroups && !MainMenuName[g].isEmpty(); ++g)
        lst[0]->addItem(MainMenuName[g]);
    if (lst[0]->count() == 0) {
        ShowWarn(QStringLiteral(
            "メニューに表示できる項目がありません。t_UI の内容を確認してください。"));
    } else {
        // Selects the first group and shows its entries.
        lst[0]->setCurrentRow(0);
        SetSubMenu();
    }
    CentreOnScreen(this);
    show();
    // The entries list gets focus, so Enter runs the first entry straight away.
    lst[1]->setFocus();
}

void Frm00000::SetCbo() {
    cbo->clear();
    QList<db::TableInfo> tables;
    Error e;
    if (!db::Catalog(ctx_.DataConnection).tables(&tables, &e)) {
        ShowErr(e);
        return;
    }
    for (const db::TableInfo& t : tables) {
        // Tables whose names start with MSys are left out, and only entries whose type is TABLE in
        // any case are listed.
        if (t.name.left(4) == u"MSys") continue;
        if (t.type.toUpper() == u"TABLE") cbo->addItem(t.name);
    }
    const QString v =
        GetIni(ctx_.settingsFile, QStringLiteral("DEVELOPMENT"), QStringLiteral("cboindex"));
    double d = 0;
    int n = 0;
    // Only numbers with magnitude below 1e9 are rounded to an int, so the conversion cannot
    // overflow. For example, "2.6" gives 3, while text that is not numeric leaves 0.
    if (IsNumeric(v, &d) && std::abs(d) < 1e9) n = int(std::nearbyint(d));
    // -1 is what the combo itself reports without a selection; anything
    // else out of range falls back to the first table.
    if (n == -1)
        cbo->setCurrentIndex(-1);
    else
        cbo->setCurrentIndex(n >= 0 && n < cbo->count() ? n : (cbo->count() > 0 ? 0 : -1));
}

bool Frm00000::SetMenu(Error* error) {
    // Names are cleared first, so a shorter menu leaves no old groups or titles behind.
    for (int g = 0; g < kGroups; ++g) {
        MainMenuName[g].clear();
        for (int e = 0; e < kEntries; ++e) SubMenuName[g][e].clear();
    }
    QList<MenuRow> rows;
    if (!ReadMenuRows(ctx_.ControlConnection, &rows, error)) return false;
    // No rows leaves an empty menu and still counts as success.
    if (rows.isEmpty()) return true;
    // A new group starts whenever a row's group differs from the previous row's, so rows of one
    // group must come together. For example, groups 1, 1, 2 give two groups with 2 and 1 entries.
    int g = 0, e = 0;
    MainMenuName[0] = rows[0].groupName;
    qint64 current = rows[0].group;
    for (const MenuRow& row : rows) {
        if (row.group != current) {
            ++g;
            e = 0;
            if (g >= kGroups) break;  // beyond the menu's capacity
            MainMenuName[g] = row.groupName;
            current = row.group;
        }
        // Entries beyond kEntries are dropped, while e keeps counting.
        if (e < kEntries) {
            SubMenuName[g][e] = row.title;
            // For example, uiId "00100" gives "qlt00100.cls00100".
            SubMenuProgID[g][e] =
                QStringLiteral("qlt") + row.uiId + QStringLiteral(".cls") + row.uiId;
        }
        ++e;
    }
    return true;
}

void Frm00000::SetSubMenu() {
    lst[1]->clear();
    const int g = lst[0]->currentRow();
    // No selection (-1) leaves the entries list empty.
    if (g < 0 || g >= kGroups) return;
    for (int e = 0; e < kEntries && !SubMenuName[g][e].isEmpty(); ++e)
        lst[1]->addItem(SubMenuName[g][e]);
    if (lst[1]->count() > 0) lst[1]->setCurrentRow(0);
}

void Frm00000::RunMenu() {
    if (running_) return;
    const int e = lst[1]->currentRow();
    const int g = lst[0]->currentRow();
    // Both a group and an entry must be selected.
    if (e < 0 || g < 0) return;
    ctx_.selectedTitle = lst[1]->item(e)->text();
    if (ctx_.selectedTitle.trimmed().isEmpty()) return;
    // The list rows match the array indices because both lists were filled in array order.
    RunComponent(SubMenuProgID[g][e]);
}

void Frm00000::saveCboIndex() {
    PutIni(ctx_.settingsFile, QStringLiteral("DEVELOPMENT"), QStringLiteral("cboindex"),
           QString::number(cbo->currentIndex()));
}

void Frm00000::RunComponent(const QString& progId) {
    Error e;
    std::unique_ptr<Component> component = CreateComponent(progId, ctx_.componentFolder, &e);
    if (!component) {
        // The menu stays usable: the other entries may well work.
        ShowErr(e);
        return;
    }
    running_ = true;
    // The component gets both connections, the chosen table's name, the entry title and the
    // version.
    component->Start(ctx_.ControlConnection, ctx_.DataConnection, cbo->currentText(),
                     ctx_.selectedTitle, ctx_.version);
    saveCboIndex();

    const Qt::WindowStates state = windowState();
    // This window is minimised and hidden while the component runs; the saved state comes back
    // afterwards.
    setWindowState(state | Qt::WindowMinimized);
    hide();
    // The wait happens only when the component shows a form; otherwise the menu returns at once.
    if (component->VisibleForm()) {
        QEventLoop loop;
        QTimer poll;
        // The 50 ms poll and the queued FormUnloaded signal can each end the wait, whichever comes
        // first.
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!component->VisibleForm()) loop.quit();
        });
        connect(component.get(), &Component::FormUnloaded, &loop, &QEventLoop::quit,
                Qt::QueuedConnection);
        poll.start(50);
        loop.exec();
    }
    setWindowState(state);
    show();
    // The table list is read again after the component, since it used the data connection.
    SetCbo();
    // The component is destroyed before running_ is cleared, so no launch or close can overlap it.
    component.reset();
    running_ = false;
    activateWindow();
}

void Frm00000::activateFromOutside() {
    const QString title = AppTitle() + u' ' + ctx_.version;
    QWidget* target = this;
    // While a component runs, the visible top-level window whose title ends with this program's
    // title and version is raised instead; the last one found wins.
    if (running_) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != this && w->isVisible() && w->windowTitle().endsWith(title)) target = w;
    }
    target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
    target->show();
    target->raise();
    target->activateWindow();
}

void Frm00000::closeEvent(QCloseEvent* event) {
    // Closing is refused while a component runs.
    if (running_) {
        event->ignore();
        return;
    }
    // closing_ makes a repeated close event skip the question and backup.
    if (!closing_) {
        // Asked before anything closes, so that キャンセル leaves all as it was.
        const MsgAnswer answer =
            ctx_.ControlConnection.isOpen() ? FrmDlgBackup::AskBeforeClosing(ctx_) : MsgAnswer::No;
        if (answer == MsgAnswer::Cancel) {
            event->ignore();
            return;
        }
        closing_ = true;
        FrmDlgBackup dialog(ctx_, this);
        dialog.setAnswer(answer);
        // The control database copy is named from "nebu" plus the weekday.
        dialog.BackupDatabase(QStringLiteral("nebu"));
        saveCboIndex();
    }
    event->accept();
    // closed is emitted only after the close was accepted.
    emit closed();
}

bool Frm00000::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lst[0] || watched == lst[1]) {
        auto* list = static_cast<QListWidget*>(watched);
        // On focus the list is inverted: a blue base with text in the normal base colour.
        if (event->type() == QEvent::FocusIn) {
            // The blue list shows where the keyboard is.
            QPalette p = list->palette();
            const QColor background = QApplication::palette(list).color(QPalette::Base);
            p.setColor(QPalette::Base, QColor(0, 0, 255));
            p.setColor(QPalette::Text, background);
            list->setPalette(p);
        } else if (event->type() == QEvent::FocusOut &&
                   static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason &&
                   static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason) {
            // Only one list is blue, so the other one no longer looks focused.
            list->setPalette(QApplication::palette(list));
        } else if (event->type() == QEvent::KeyPress && watched == lst[1]) {
            auto* k = static_cast<QKeyEvent*>(event);
            // Enter or keypad Enter on the entries list runs the entry and is consumed.
            if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
                RunMenu();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace qlt::shell
