// Every delivered component loads by its ProgID from the program folder,
// opens its window on the delivered databases without an error box, and
// closes again: on the files and on a PostgreSQL server.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include "appinfo.h"
#include "backendrows.h"
#include "component.h"
#include "database.h"
#include "messages.h"
#include "qltversion.h"
#include "schema.h"

using namespace qlt;

// Runs once per backend row added by AddBackendRows; init skips the row when
// QLT_SKIP_WITHOUT_POSTGRES decides there is no server.
class TestComponents : public QObject {
    Q_OBJECT
private slots:
    void initTestCase_data() { testing::AddBackendRows(); }
    void init() {
        QFETCH_GLOBAL(QString, backend);
        QLT_SKIP_WITHOUT_POSTGRES(backend);
    }
    void opensAndCloses_data();
    void opensAndCloses();
};

void TestComponents::opensAndCloses_data() {
    QTest::addColumn<QString>("uiId");
    // The seven delivered UI-IDs, each a data row named by its ID.
    for (const char* id : {"01004", "01003", "08101", "01001", "01010", "08104", "01002"})
        QTest::newRow(id) << QString(id);
}

// Loads the component by ProgID from the folder in QLT_PROGRAM_DIR and starts it on the delivered
// databases with the entry name テスト. It expects a visible frm<ID> window titled with that name and
// the version, and no message box. Closing the window must then raise FormUnloaded and leave
// VisibleForm false.
void TestComponents::opensAndCloses() {
    QFETCH(QString, uiId);
    QTemporaryDir dir;
    // Settings the components write during the test go into the temporary folder.
    SetProgramFolder(dir.path());  // settings written by the components go here
    Error e;
    db::Connection control, data;
    QString url;
    QVERIFY2(testing::OpenDeliveredBackend(testing::CurrentBackend(), dir.path(), control, data,
                                           &url, &e),
             qPrintable(e.description));
    MessageRecorder rec;

    const QString progId = "qlt" + uiId + ".cls" + uiId;
    std::unique_ptr<Component> c =
        CreateComponent(progId, qEnvironmentVariable("QLT_PROGRAM_DIR"), &e);
    QVERIFY2(c, qPrintable(e.description));
    c->Start(control, data, db::StarterTableName(), "テスト", VersionText());
    QVERIFY(c->VisibleForm());
    QWidget* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "frm" + uiId && w->isVisible()) form = w;
    QVERIFY(form);
    QCOMPARE(form->windowTitle(), QString("テスト — Quillet Ver " QLT_VERSION_STRING));
    QVERIFY2(rec.calls.isEmpty(), qPrintable(rec.texts().join('\n')));

    bool unloaded = false;
    connect(c.get(), &Component::FormUnloaded, this, [&] { unloaded = true; });
    form->close();
    // QTRY_VERIFY keeps the event loop running until the flag is set or the timeout ends.
    QTRY_VERIFY(unloaded);
    QVERIFY(!c->VisibleForm());
    // The component is destroyed before the program folder is cleared and dir is removed at the
    // end of scope.
    c.reset();
    SetProgramFolder(QString());
}

QTEST_MAIN(TestComponents)
#include "tst_components.moc"
