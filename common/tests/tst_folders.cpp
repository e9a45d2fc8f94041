/*
 * Table-driven checks of ChooseFolders and PrepareUserFolders run against a scratch tree inside a
 * QTemporaryDir. Rows write their expected paths with {root}, {prog} and {home} placeholders.
 * Expand turns these into real paths under the temporary root, both when writing the optional
 * settings file and when comparing the returned Folders. The PrepareUserFolders rows first plant
 * files holding "keep" below the work folder. They then check the new paths it reports, taken
 * relative to the work folder, and that every planted file is untouched.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "appinfo.h"

using namespace qlt;

// Where settings, components and data go, decided from a scratch tree:
// <root>/bin is the program folder, <root>/lib/quillet the private libraries.
class TestFolders : public QObject {
    Q_OBJECT
private slots:
    void chooseFolders_data();
    void chooseFolders();
    void prepareUserFolders_data();
    void prepareUserFolders();
};

namespace {
// {root} is replaced first, and {prog} and {home} are fixed subfolders of root, so with root
// /tmp/x "{prog}/NEBU.ini" becomes /tmp/x/bin/NEBU.ini; text without placeholders, such as the
// relative "xdg", comes back unchanged.
QString Expand(QString text, const QString& root) {
    text.replace("{root}", root);
    text.replace("{prog}", root + "/bin");
    text.replace("{home}", root + "/home");
    return text;
}

// Missing parent folders are created first, and the result is true only when the open succeeds and
// the whole content was written; the result of mkpath itself is not checked.
bool WriteFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}
}  // namespace

void TestFolders::chooseFolders_data() {
    QTest::addColumn<bool>("writable");
    QTest::addColumn<bool>("privateLibs");
    QTest::addColumn<QString>("xdgConfigHome");
    QTest::addColumn<QString>("settingsFile");  // written with settingsText when given
    QTest::addColumn<QByteArray>("settingsText");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("componentFolder");
    QTest::addColumn<QString>("workFolder");

    // Expected settings path for rows that need a per-user location and have no absolute
    // XDG_CONFIG_HOME.
    const QString user = "{home}/.config/Quillet/NEBU.ini";
    // With a writable program folder and no lib/quillet, everything stays in the program folder
    // and the expected work folder is empty.
    QTest::newRow("writable program folder")
        << true << false << ""
        << "{prog}/NEBU.ini" << QByteArray() << false << "{prog}"
        << "";
    // The Work entry is written into the program-folder settings file, yet the expected work
    // folder remains empty.
    QTest::newRow("writable: a chosen work folder does not apply")
        << true << false << "{root}/xdg"
        << "{prog}/NEBU.ini" << QByteArray("[Folders]\r\nWork=/elsewhere\r\n") << false << "{prog}"
        << "";
    QTest::newRow("read-only program folder")
        << false << false << "" << user << QByteArray() << true << "{prog}"
        << "{home}/Quillet";
    QTest::newRow("read-only, XDG_CONFIG_HOME set")
        << false << false << "{root}/xdg"
        << "{root}/xdg/Quillet/NEBU.ini" << QByteArray() << true << "{prog}"
        << "{home}/Quillet";
    // "xdg" passes through Expand unchanged, so this relative value must fall back to the path
    // under home.
    QTest::newRow("read-only, relative XDG_CONFIG_HOME ignored")
        << false << false << "xdg" << user << QByteArray() << true << "{prog}"
        << "{home}/Quillet";
    // lib/quillet alone is expected to mark the program as installed, even though bin is writable.
    QTest::newRow("installed beside lib/quillet, writable")
        << true << true << "" << user << QByteArray() << true << "{root}/lib/quillet"
        << "{home}/Quillet";
    QTest::newRow("installed, read-only")
        << false << true << "" << user << QByteArray() << true << "{root}/lib/quillet"
        << "{home}/Quillet";
    // Expand also runs over settingsText, so {root}/data inside the file becomes an absolute
    // folder under the scratch root.
    QTest::newRow("chosen work folder, read from XDG_CONFIG_HOME")
        << false << true << "{root}/xdg"
        << "{root}/xdg/Quillet/NEBU.ini" << QByteArray("[Folders]\r\nWork={root}/data\r\n") << true
        << "{root}/lib/quillet"
        << "{root}/data";
    // Lower-case section and key names, bare \n line ends and a leading ~ are all expected to
    // resolve below home.
    QTest::newRow("chosen work folder below ~")
        << false << false << "" << user << QByteArray("[folders]\nwork=~/Forms\n") << true
        << "{prog}"
        << "{home}/Forms";
    QTest::newRow("chosen relative work folder counts from home")
        << false << false << "" << user << QByteArray("[Folders]\nWork=Forms/2024\n") << true
        << "{prog}"
        << "{home}/Forms/2024";
    QTest::newRow("empty choice gives the default")
        << false << false << "" << user << QByteArray("[Folders]\nWork=\n") << true << "{prog}"
        << "{home}/Quillet";
    QTest::newRow("chosen in another section does not count")
        << false << false << "" << user << QByteArray("[Other]\nWork=/elsewhere\n") << true
        << "{prog}"
        << "{home}/Quillet";
}

void TestFolders::chooseFolders() {
    QFETCH(bool, writable);
    QFETCH(bool, privateLibs);
    QFETCH(QString, xdgConfigHome);
    QFETCH(QString, settingsFile);
    QFETCH(QByteArray, settingsText);
    QFETCH(bool, installed);
    QFETCH(QString, componentFolder);
    QFETCH(QString, workFolder);

    // A fresh temporary tree per row, removed when dir goes out of scope, keeps rows from seeing
    // each other's files.
    QTemporaryDir dir;
    const QString root = dir.path();
    QVERIFY(QDir(root).mkpath("bin"));
    QVERIFY(QDir(root).mkpath("home"));
    if (privateLibs) QVERIFY(QDir(root).mkpath("lib/quillet"));
    // Only rows with settings text create the file; otherwise the expected settings path is
    // compared but never created.
    if (!settingsText.isEmpty())
        QVERIFY(WriteFile(Expand(settingsFile, root), Expand(settingsText, root).toUtf8()));

    FolderInputs in;
    in.programFolder = root + "/bin";
    in.programFolderWritable = writable;
    in.home = root + "/home";
    in.xdgConfigHome = Expand(xdgConfigHome, root);
    const Folders f = ChooseFolders(in);
    QCOMPARE(f.installed, installed);
    QCOMPARE(f.componentFolder, Expand(componentFolder, root));
    QCOMPARE(f.settingsFile, Expand(settingsFile, root));
    QCOMPARE(f.workFolder, Expand(workFolder, root));
}

void TestFolders::prepareUserFolders_data() {
    QTest::addColumn<QString>("existing");  // below the work folder, holding "keep"
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("created");

    // Expected names are relative to the work folder, in the order PrepareUserFolders reports
    // them.
    QTest::newRow("first start") << "" << true << QStringList{"DB/NEBU.mdb", "DB/QLT.mdb"};
    QTest::newRow("a database is never overwritten")
        << "DB/QLT.mdb" << true << QStringList{"DB/NEBU.mdb"};
    QTest::newRow("both present") << "DB/QLT.mdb DB/NEBU.mdb" << true << QStringList{};
    // A plain file named DB blocks that folder, so preparation must fail, report nothing made, and
    // name the work folder in its error.
    QTest::newRow("a file in the way of DB") << "DB" << false << QStringList{};
}

void TestFolders::prepareUserFolders() {
    QFETCH(QString, existing);
    QFETCH(bool, ok);
    QFETCH(QStringList, created);

    QTemporaryDir dir;
    Folders f;
    f.installed = true;
    // Neither folder exists yet; PrepareUserFolders is expected to create both.
    f.settingsFile = dir.filePath("config/Quillet/NEBU.ini");
    f.workFolder = dir.filePath("home/Quillet");
    const QStringList kept = existing.split(' ', Qt::SkipEmptyParts);
    for (const QString& name : kept) QVERIFY(WriteFile(f.workFolder + '/' + name, "keep"));

    QStringList made;
    Error e;
    QCOMPARE(PrepareUserFolders(f, &made, &e), ok);
    // The settings folder must exist after the call even in the failing row.
    QVERIFY(QFileInfo(dir.filePath("config/Quillet")).isDir());
    if (!ok) QVERIFY2(e.description.contains(f.workFolder), qPrintable(e.description));
    // Reported paths are turned into relative ones so they can be compared with the table.
    for (QString& m : made) m = QDir(f.workFolder).relativeFilePath(m);
    QCOMPARE(made, created);
    // Each planted file must still read "keep", which shows that no existing database was
    // overwritten.
    for (const QString& name : kept) {
        QFile file(f.workFolder + '/' + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("keep"));
    }
}

QTEST_GUILESS_MAIN(TestFolders)
#include "tst_folders.moc"
