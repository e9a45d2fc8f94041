/*
 * Widget-level checks of the shared component-window helpers: the title and heading from
 * SetUpComponentWindow, Escape and F1 handling, the About text, remembered window placement and
 * centring. Screen is a small component window that refuses to close while unsaved is set and
 * counts each refusal. init points the program folder at a fresh temporary directory before every
 * test. cleanup turns placement memory off and clears the program folder, so a saved placement
 * from one test does not reach the next.
 */
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>

#include "appinfo.h"
#include "formsupport.h"
#include "help.h"
#include "ini.h"
#include "messages.h"

using namespace qlt;

namespace {

// A component window that refuses to close while it holds an unsaved edit.
class Screen final : public QWidget {
public:
    // Qt::Window keeps the widget top-level even with a parent, which opensOverItsOwner relies on.
    explicit Screen(QWidget* parent = nullptr) : QWidget(parent, Qt::Window) {
        SetUpComponentWindow(this, QStringLiteral("frmTest"), QStringLiteral("問合せ"),
                             QStringLiteral("テスト画面"), VersionText());
        resize(300, 200);
    }
    bool unsaved = false;
    // Number of close requests refused while unsaved was true.
    int asked = 0;

protected:
    // When nothing is unsaved the event stays accepted, so the close goes ahead.
    void closeEvent(QCloseEvent* e) override {
        if (unsaved) {
            ++asked;
            e->ignore();
        }
    }
};

}  // namespace

class TestFormSupport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void titleNamesTheScreen();
    void escapeClosesThroughTheWindow();
    void f1ShowsTheGuide();
    void aboutSaysWhereThingsAre();
    void placementIsRemembered_data();
    void placementIsRemembered();
    void opensOverItsOwner();

private:
    // Owned here; created in init and deleted in cleanup for each test.
    QTemporaryDir* dir_ = nullptr;
};

void TestFormSupport::init() {
    dir_ = new QTemporaryDir;
    SetProgramFolder(dir_->path());
}

void TestFormSupport::cleanup() {
    // Undoes the global settings that init and placementIsRemembered change.
    SetRememberWindowPlacement(false);
    SetProgramFolder(QString());
    delete dir_;
}

void TestFormSupport::titleNamesTheScreen() {
    Screen s;
    QCOMPARE(s.windowTitle(), QString("テスト画面 — Quillet Ver " QLT_VERSION_STRING));
    // The heading wraps the second argument in 【】 ahead of the screen title.
    QCOMPARE(s.findChild<QLabel*>("lblTitle")->text(), QString("【問合せ】テスト画面"));
}

void TestFormSupport::escapeClosesThroughTheWindow() {
    auto* s = new Screen;
    s->show();
    // Waiting for activation makes the following key clicks reach this window.
    QVERIFY(QTest::qWaitForWindowActive(s));
    s->unsaved = true;
    QTest::keyClick(s, Qt::Key_Escape);
    // One refused close is counted and the window stays shown; once unsaved is cleared, the same
    // key hides it.
    QCOMPARE(s->asked, 1);
    QVERIFY(s->isVisible());
    s->unsaved = false;
    QTest::keyClick(s, Qt::Key_Escape);
    QVERIFY(!s->isVisible());
    delete s;
}

void TestFormSupport::f1ShowsTheGuide() {
    auto* s = new Screen;
    s->show();
    QVERIFY(QTest::qWaitForWindowActive(s));
    QTest::keyClick(s, Qt::Key_F1);
    QWidget* help = nullptr;
    // The help window is found among top-level widgets by its object name and visibility.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frmHelp" && w->isVisible()) help = w;
    QVERIFY(help);
    // Usable over a modal window: it belongs to the window it came from.
    QCOMPARE(help->parentWidget(), s);
    const QString guide = help->findChild<QTextBrowser*>("txtGuide")->toPlainText();
    for (const char* part :
         {"取り込みの設定", "受信", "検索と修正", "Excel への書き出し", "定期受信"})
        QVERIFY2(guide.contains(QString::fromUtf8(part)), part);
    // A second F1 raises the same window.
    QTest::keyClick(s, Qt::Key_F1);
    // ShowHelp must hand back the already open window rather than a second one.
    QCOMPARE(ShowHelp(s), help);
    delete s;
}

void TestFormSupport::aboutSaysWhereThingsAre() {
    MessageRecorder rec;
    ShowAbout();
    QCOMPARE(rec.calls.size(), 1);
    const QString text = rec.calls[0].text;
    QVERIFY(text.startsWith("Quillet Ver " QLT_VERSION_STRING));
    QVERIFY(text.contains("MIT"));
    // Database paths are resolved against the current folder, and every path must appear with
    // native separators.
    for (const QString& path :
         {QDir::current().absoluteFilePath(DataDatabasePath()),
          QDir::current().absoluteFilePath(ControlDatabasePath()), SettingsFilePath()})
        QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(path));
}

void TestFormSupport::placementIsRemembered_data() {
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QString>("stored");  // as found in the settings file; "" for the window's own
    QTest::addColumn<bool>("restored");
    QTest::newRow("where it was left") << true << "" << true;
    QTest::newRow("not remembered") << false << "" << false;
    // Both an entry that lies off every screen and an unparsable one must fall back to centring.
    QTest::newRow("off every screen") << true << "9000,9000,300,200" << false;
    QTest::newRow("garbled") << true << "a,b" << false;
}

void TestFormSupport::placementIsRemembered() {
    QFETCH(bool, remember);
    QFETCH(QString, stored);
    QFETCH(bool, restored);
    SetRememberWindowPlacement(remember);
    const QRect left(40, 30, 320, 240);
    {
        Screen s;
        s.setGeometry(left);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        s.close();
    }
    // Replaces the entry saved on close; frmTest matches the object name given to
    // SetUpComponentWindow.
    if (!stored.isEmpty()) PutIni(SettingsFilePath(), "WINDOW", "frmTest", stored);
    Screen again;
    CentreOnScreen(&again);
    if (restored) {
        QCOMPARE(again.size(), left.size());
        QCOMPARE(again.geometry().topLeft(), left.topLeft());
    } else {
        // Centred on the screen as before.
        const QRect r = again.screen()->availableGeometry();
        // Only x is checked: left edge = screen left + (free width − window width) / 2.
        QCOMPARE(again.x(), r.x() + (r.width() - again.width()) / 2);
    }
}

void TestFormSupport::opensOverItsOwner() {
    QWidget owner;
    owner.setGeometry(20, 20, 400, 300);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    Screen s(&owner);
    s.resize(200, 100);
    CentreOnScreen(&s);
    const QPoint c = owner.frameGeometry().center();
    // The window is centred on the owner's frame, so a 200×100 window sits at the frame centre
    // minus (100, 50).
    QCOMPARE(s.pos(), QPoint(c.x() - 100, c.y() - 50));
}

QTEST_MAIN(TestFormSupport)
#include "tst_formsupport.moc"
