/*
 * Tests the main menu window Frm00000 and the start-up in Main. Each test gets delivered databases
 * in a temporary program folder, a context that takes components from the test component folder,
 * both connections open and a new window. MessageRecorder takes the place of message boxes.
 * setMenuRows rewrites t_UI, which load builds the two lists from. Entries with UI-ID 99998 launch
 * the test component, while 99997 fails to load. The last three tests call Main itself for the
 * second-copy refusal and the start-up failures.
 */
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "appinfo.h"
#include "frm00000.h"
#include "ini.h"
#include "messages.h"
#include "qltversion.h"
#include "schema.h"
#include "singleinstance.h"
#include "startup.h"

using namespace qlt;
using namespace qlt::shell;

class TestMainMenu : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void menuFromTable_data();
    void menuFromTable();
    void blankEntryDoesNotRun();
    void cboIndex_data();
    void cboIndex();
    void noDataTableLeavesComboEmpty();
    void emptyMenuTableWarns();
    void launchAndReturn();
    void unloadableComponentKeepsMenuUsable();
    void enterRunsOnlyInEntryList();
    void focusedListTurnsBlue();
    void closingAsksForBackupAndSavesChoice();
    void closingCanBeCancelled();
    void secondCopyIsRefused();
    void missingDatabaseEndsStartUp();
    void installedStartUpReportsUnusableWorkFolder();

private:
    void setMenuRows(const QStringList& rows);
    QListWidget* list(int i) {
        return window_->findChild<QListWidget*>(QStringLiteral("lst(%1)").arg(i));
    }
    QComboBox* combo() { return window_->findChild<QComboBox*>("cbo"); }
    QStringList items(QListWidget* l) {
        QStringList out;
        for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
        return out;
    }

    QTemporaryDir* dir_ = nullptr;
    ShellContext* ctx_ = nullptr;
    Frm00000* window_ = nullptr;
    MessageRecorder* rec_ = nullptr;
};

// InitGlobals sets paths relative to the working folder; they are then replaced with absolute
// paths into the temporary folder, so opening does not depend on the current folder.
void TestMainMenu::init() {
    dir_ = new QTemporaryDir;
    Error e;
    QVERIFY(db::CreateDeliveredDatabases(dir_->path(), nullptr, &e));
    SetProgramFolder(dir_->path());
    ctx_ = new ShellContext;
    ctx_->componentFolder = QStringLiteral(QLT_TEST_COMPONENTS);
    InitGlobals(*ctx_);
    ctx_->dataPath = dir_->filePath("DB/QLT.mdb");
    ctx_->controlPath = dir_->filePath("DB/NEBU.mdb");
    QVERIFY(OpenDatabases(*ctx_, &e));
    rec_ = new MessageRecorder;
    window_ = new Frm00000(*ctx_);
}

// The window is deleted first, while the context whose connections it uses still exists; the
// program folder is cleared last.
void TestMainMenu::cleanup() {
    delete window_;
    delete rec_;
    delete ctx_;
    delete dir_;
    SetProgramFolder(QString());
}

// Rows as "group|position|entry position|title|UI-ID".
void TestMainMenu::setMenuRows(const QStringList& rows) {
    Error e;
    QVERIFY(ctx_->ControlConnection.execute("DELETE FROM t_UI", {}, &e));
    for (const QString& r : rows) {
        // Position and entry position are stored as integers, the other three fields as text.
        const QStringList f = r.split(u'|');
        QVERIFY(ctx_->ControlConnection.execute("INSERT INTO t_UI VALUES (?, ?, ?, ?, ?)",
                                                {f[0], f[1].toInt(), f[2].toInt(), f[3], f[4]},
                                                &e));
    }
}

// Each row gives the t_UI rows, the expected group list and the entries expected under the first
// group.
void TestMainMenu::menuFromTable_data() {
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("groups");
    QTest::addColumn<QStringList>("firstGroupEntries");

    // Rows are given out of order: groups come out by position, 受信 at 1 first, and entries by
    // entry position.
    QTest::newRow("groups split by position, entries by their position")
        << QStringList{"設定|3|1|c|01010", "データ|2|2|b2|01002", "データ|2|1|b1|08104",
                       "受信|1|1|a|01004"}
        << QStringList{"受信", "データ", "設定"} << QStringList{"a"};
    QTest::newRow("one position, two names: the first row names the group")
        << QStringList{"甲|1|1|x|01004", "乙|1|2|y|01002"} << QStringList{"甲"}
        << QStringList{"x", "y"};
    QTest::newRow("position 0 or less is hidden")
        << QStringList{"隠|0|1|h|01004", "負|-1|1|n|01004", "表|1|1|a|01004"} << QStringList{"表"}
        << QStringList{"a"};
    // An empty title at entry 2 stops the list, so entry 3 is never shown.
    QTest::newRow("empty title ends the group's list")
        << QStringList{"A|1|1|a|01004", "A|1|2||01004", "A|1|3|c|01004"} << QStringList{"A"}
        << QStringList{"a"};
    // A title of blanks only still takes a line of its own.
    QTest::newRow("blank title is a blank line") << QStringList{"A|1|1|  |01004", "A|1|2|b|01004"}
                                                 << QStringList{"A"} << QStringList{"  ", "b"};

    // Twenty-five groups plus 60 entries in G1 test the caps. Only G1 to G21 are listed, and G1
    // shows its first entry e plus e2 to e51, 51 entries in all.
    QStringList many, groups, entries;
    for (int g = 1; g <= 25; ++g) {
        many << QStringLiteral("G%1|%1|1|e|01004").arg(g);
        if (g <= 21) groups << QStringLiteral("G%1").arg(g);
    }
    for (int e = 2; e <= 60; ++e) many << QStringLiteral("G1|1|%1|e%1|01004").arg(e);
    entries << "e";
    for (int e = 2; e <= 51; ++e) entries << QStringLiteral("e%1").arg(e);
    QTest::newRow("21 groups of 51 entries at most") << many << groups << entries;
}

// After load, both lists select their first row and no message is shown.
void TestMainMenu::menuFromTable() {
    QFETCH(QStringList, rows);
    QFETCH(QStringList, groups);
    QFETCH(QStringList, firstGroupEntries);
    setMenuRows(rows);
    window_->load();
    QCOMPARE(items(list(0)), groups);
    QCOMPARE(list(0)->currentRow(), 0);
    QCOMPARE(items(list(1)), firstGroupEntries);
    QCOMPARE(list(1)->currentRow(), 0);
    QVERIFY(rec_->calls.isEmpty());
}

// An entry whose title is only blanks starts nothing, shows no message and leaves the menu on
// screen.
void TestMainMenu::blankEntryDoesNotRun() {
    setMenuRows({"A|1|1|   |99998", "B|2|1|b|99998"});
    window_->load();
    list(1)->setCurrentRow(0);
    window_->RunMenu();
    QVERIFY(!window_->componentRunning());
    QVERIFY(rec_->calls.isEmpty());
    QVERIFY(window_->isVisible());
    // Choosing the second group shows its entries.
    list(0)->setCurrentRow(1);
    QCOMPARE(items(list(1)), QStringList{"b"});
}

// The stored cboindex against the index selected among three tables. A number in range is used,
// even with blanks around it, and -1 means no selection. Past the end, below -1 or not a number
// falls back to 0.
void TestMainMenu::cboIndex_data() {
    QTest::addColumn<QString>("stored");  // empty: no settings file
    QTest::addColumn<int>("expected");
    QTest::newRow("no file") << "" << 0;
    QTest::newRow("stored index") << "2" << 2;
    QTest::newRow("blanks around") << " 1 " << 1;
    QTest::newRow("past the end") << "3" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("minus one: no selection") << "-1" << -1;
    QTest::newRow("below minus one") << "-7" << 0;
    QTest::newRow("stored X") << "X" << 0;
}

void TestMainMenu::cboIndex() {
    QFETCH(QString, stored);
    QFETCH(int, expected);
    Error e;
    // The starter table plus 二 and 三 make three entries, with 三 at index 2.
    QVERIFY(db::Catalog(ctx_->DataConnection).createTable("二", db::FixedDataColumns(), &e));
    QVERIFY(
        db::Catalog(ctx_->DataConnection).createTable("MSysObjects", db::FixedDataColumns(), &e));
    QVERIFY(db::Catalog(ctx_->DataConnection).createTable("三", db::FixedDataColumns(), &e));
    if (!stored.isEmpty()) PutIni(ctx_->settingsFile, "DEVELOPMENT", "cboindex", stored);
    window_->load();
    QCOMPARE(combo()->count(), 3);  // "MSys" tables are not data tables
    QCOMPARE(combo()->itemText(2), QString("三"));
    QCOMPARE(combo()->currentIndex(), expected);
}

// With the starter table dropped there is no data table. The combo is empty with no selection, and
// no box appears.
void TestMainMenu::noDataTableLeavesComboEmpty() {
    Error e;
    QVERIFY(db::Catalog(ctx_->DataConnection).dropTable(db::StarterTableName(), &e));
    window_->load();
    QCOMPARE(combo()->count(), 0);
    QCOMPARE(combo()->currentIndex(), -1);
    QVERIFY(rec_->calls.isEmpty());
}

void TestMainMenu::emptyMenuTableWarns() {
    // A single hidden row at position 0 leaves both lists empty, which brings one exclamation box.
    setMenuRows({"隠|0|1|h|01004"});
    window_->load();
    QCOMPARE(list(0)->count(), 0);
    QCOMPARE(list(1)->count(), 0);
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Exclamation);
    window_->RunMenu();  // nothing to run, nothing breaks
    QVERIFY(window_->isVisible());
}

// The click on cmd(0) returns only after the component's window has closed. The single-shot below
// therefore runs while the component is on screen and records what it sees there.
void TestMainMenu::launchAndReturn() {
    setMenuRows({"テスト|1|1|テスト画面|99998"});
    window_->load();
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    const Qt::WindowStates before = window_->windowState();

    QVariantMap seen;
    // While the component runs, the menu must be hidden, both connections open and the combo
    // choice 0 already saved to cboindex.
    QTimer::singleShot(0, this, [&] {
        QWidget* form = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frm99998") form = w;
        QVERIFY(form);
        seen["hidden"] = !window_->isVisible();
        seen["title"] = form->findChild<QWidget*>("lblTitle")->property("text");
        seen["caption"] = form->windowTitle();
        seen["open"] =
            form->property("controlOpen").toBool() && form->property("dataOpen").toBool();
        seen["ini"] = GetIni(ctx_->settingsFile, "DEVELOPMENT", "cboindex");
        // A table made while the component runs shows up when it ends.
        Error e;
        db::Catalog(ctx_->DataConnection).createTable("新表", db::FixedDataColumns(), &e);
        form->close();
    });
    window_->findChild<QPushButton*>("cmd(0)")->click();

    QVERIFY(!window_->componentRunning());
    QCOMPARE(seen["hidden"].toBool(), true);
    QCOMPARE(seen["title"].toString(), QString("【問合せ】テスト画面"));
    QCOMPARE(seen["caption"].toString(), QString("Quillet Ver " QLT_VERSION_STRING));
    QCOMPARE(seen["open"].toBool(), true);
    QCOMPARE(seen["ini"].toString(), QString("0"));
    QVERIFY(window_->isVisible());
    // After the run the menu is shown again in its earlier window state.
    QCOMPARE(window_->windowState(), before);
    // The table created during the run now appears: the starter table plus 新表 make two, with index
    // 0 still selected.
    QCOMPARE(combo()->count(), 2);
    QCOMPARE(combo()->currentIndex(), 0);
    QVERIFY(rec_->calls.isEmpty());
}

// A component that cannot be loaded gives one critical box starting with エラー： and naming its
// ProgID; the menu stays up with nothing running.
void TestMainMenu::unloadableComponentKeepsMenuUsable() {
    setMenuRows({"A|1|1|ない部品|99997", "A|1|2|ある部品|99998"});
    window_->load();
    window_->RunMenu();
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QVERIFY(rec_->calls[0].text.startsWith("エラー："));
    QVERIFY(rec_->calls[0].text.contains("qlt99997.cls99997"));
    QVERIFY(window_->isVisible());
    QVERIFY(!window_->componentRunning());

    // The next entry still runs.
    list(1)->setCurrentRow(1);
    bool started = false;
    // Closes the test component's window once it is up, so the second RunMenu can return.
    QTimer::singleShot(0, this, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "frm99998") started = true, w->close();
    });
    window_->RunMenu();
    QVERIFY(started);
}

// Return in the group list does nothing. In the entry list it tries to run entry a, whose
// component is missing, hence exactly one box.
void TestMainMenu::enterRunsOnlyInEntryList() {
    setMenuRows({"A|1|1|a|99997"});
    window_->load();
    QTest::keyClick(list(0), Qt::Key_Return);
    QCOMPARE(rec_->calls.size(), 0);
    QTest::keyClick(list(1), Qt::Key_Return);
    QCOMPARE(rec_->calls.size(), 1);  // tried to run: the component is missing
}

void TestMainMenu::focusedListTurnsBlue() {
    window_->load();
    // Waits for an active window, because focus, and with it the colour change, needs one;
    // QTRY_COMPARE then waits for the palette to follow.
    QVERIFY(QTest::qWaitForWindowActive(window_));
    list(0)->setFocus();
    QTRY_COMPARE(list(0)->palette().color(QPalette::Base), QColor(0, 0, 255));
    list(1)->setFocus();
    QTRY_COMPARE(list(1)->palette().color(QPalette::Base), QColor(0, 0, 255));
    // Only the focused list is blue.
    QCOMPARE(list(0)->palette().color(QPalette::Base),
             QApplication::palette(list(0)).color(QPalette::Base));
}

// Closing asks the backup question. No closes both connections and stores the combo's index 1
// under cboindex.
void TestMainMenu::closingAsksForBackupAndSavesChoice() {
    Error e;
    QVERIFY(db::Catalog(ctx_->DataConnection).createTable("二", db::FixedDataColumns(), &e));
    window_->load();
    combo()->setCurrentIndex(1);
    rec_->answers << MsgAnswer::No;
    QVERIFY(window_->close());
    QCOMPARE(rec_->calls.size(), 1);
    QVERIFY(rec_->calls[0].text.startsWith("終了前に、データベースのバックアップを行いますか？"));
    QVERIFY(!ctx_->ControlConnection.isOpen());
    QVERIFY(!ctx_->DataConnection.isOpen());
    QCOMPARE(GetIni(ctx_->settingsFile, "DEVELOPMENT", "cboindex"), QString("1"));
}

void TestMainMenu::closingCanBeCancelled() {
    window_->load();
    combo()->setCurrentIndex(0);
    rec_->answers << MsgAnswer::Cancel;
    QVERIFY(!window_->close());
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].buttons, MsgButtons::YesNoCancel);
    // Nothing closed, nothing saved: the menu goes on as before.
    QVERIFY(ctx_->ControlConnection.isOpen());
    QVERIFY(ctx_->DataConnection.isOpen());
    QVERIFY(window_->isVisible());
    // Asked again, a No closes as always.
    rec_->answers << MsgAnswer::No;
    QVERIFY(window_->close());
    QCOMPARE(rec_->calls.size(), 2);
    QVERIFY(!ctx_->ControlConnection.isOpen());
}

void TestMainMenu::secondCopyIsRefused() {
    // A per-process key keeps parallel test runs from meeting one another's lock.
    const QString key = QStringLiteral("qlt-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(key);
    QVERIFY(first.acquire());
    QSignalSpy activated(&first, &SingleInstance::activationRequested);
    QTemporaryDir empty;
    SetProgramFolder(empty.path());

    StartOptions options;
    options.instanceKey = key;
    // With the key held by first, Main must show the already-running box with the title and
    // version, return 0, and make first emit activationRequested.
    QCOMPARE(Main(options), 0);
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].text,
             QString("Quillet Ver " QLT_VERSION_STRING " は既に起動されています"));
    QCOMPARE(rec_->calls[0].icon, MsgIcon::None);
    QCOMPARE(rec_->calls[0].caption, QString("Quillet"));
    // wait runs the event loop for up to five seconds until the activation request arrives.
    QVERIFY(activated.wait(5000));
    QVERIFY(QDir(empty.path()).isEmpty());  // settings untouched
}

void TestMainMenu::missingDatabaseEndsStartUp() {
    QTemporaryDir work;  // no DB folder here
    const QString saved = QDir::currentPath();
    // Main opens the databases relative to the current folder, so the test switches into a folder
    // without DB and back.
    QDir::setCurrent(work.path());
    StartOptions options;
    options.instanceKey = QStringLiteral("qlt-test-db-%1").arg(QCoreApplication::applicationPid());
    const int code = Main(options);
    QDir::setCurrent(saved);
    QCOMPARE(code, 1);
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    // One critical box carries the error number 3024 and names QLT.mdb; Main returns 1.
    QVERIFY(rec_->calls[0].text.contains("3024"));
    QVERIFY(rec_->calls[0].text.contains("QLT.mdb"));
}

void TestMainMenu::installedStartUpReportsUnusableWorkFolder() {
    // An installed tree whose default working folder is blocked by a file.
    QTemporaryDir root;
    // bin, lib/quillet and home form the installed tree, and an empty file at home/Quillet stands
    // where the working folder would go.
    for (const char* folder : {"bin", "lib/quillet", "home"})
        QVERIFY(QDir(root.path()).mkpath(folder));
    QFile blocker(root.filePath("home/Quillet"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SetProgramFolder(root.filePath("bin"));
    // HOME points into the tree and XDG_CONFIG_HOME is unset, so the default folders are derived
    // under home; both are restored after Main.
    const QByteArray home = qgetenv("HOME"), xdg = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", root.filePath("home").toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
    const QString saved = QDir::currentPath();

    StartOptions options;
    options.instanceKey =
        QStringLiteral("qlt-test-work-%1").arg(QCoreApplication::applicationPid());
    const int code = Main(options);
    qputenv("HOME", home);
    if (!xdg.isNull()) qputenv("XDG_CONFIG_HOME", xdg);

    // Main returns 1 with one critical box naming the blocked path, and leaves the current folder
    // unchanged. The config folder under home was still created, and no NEBU.ini was written
    // beside the program.
    QCOMPARE(code, 1);
    QCOMPARE(rec_->calls.size(), 1);
    QCOMPARE(rec_->calls[0].icon, MsgIcon::Critical);
    QVERIFY2(rec_->calls[0].text.contains(root.filePath("home/Quillet")),
             qPrintable(rec_->calls[0].text));
    QCOMPARE(QDir::currentPath(), saved);
    QVERIFY(QFileInfo(root.filePath("home/.config/Quillet")).isDir());
    QVERIFY(!QFileInfo::exists(root.filePath("bin/NEBU.ini")));
}

QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
