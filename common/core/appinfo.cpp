/*
 * Decides where the program's components, settings file and working folder live, and creates the
 * user folders. ChooseFolders depends only on its FolderInputs, which CurrentFolderInputs gathers
 * from the running process and its environment. The accessors at the bottom rebuild both on every
 * call, so each call reads the settings file again. A folder set through SetProgramFolder replaces
 * the executable's folder for all of them.
 */
#include "appinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "ini.h"
#include "schema.h"

namespace qlt {

namespace {
// A function-local static, so the override exists on first use whatever the static initialization
// order; empty means no override.
QString& FolderOverride() {
    static QString folder;
    return folder;
}

const QString kPrivateLibFolder = QStringLiteral("../lib/quillet");
const QString kSettingsName = QStringLiteral("NEBU.ini");

// Relative names and "~/" count from the home folder, not from wherever the
// program happened to be started.
QString UnderHome(const QString& home, const QString& path) {
    // Example: with home /home/u, "~" gives /home/u, "~/mail" gives /home/u/mail, "data/../x"
    // gives /home/u/x, and an absolute path stays itself because filePath keeps absolute names.
    if (path == u'~') return home;
    if (path.startsWith(QStringLiteral("~/"))) return QDir(home).filePath(path.mid(2));
    return QDir::cleanPath(QDir(home).filePath(path));
}
}  // namespace

QString ProgramFolder() {
    if (!FolderOverride().isEmpty()) return FolderOverride();
    return QCoreApplication::applicationDirPath();
}

void SetProgramFolder(const QString& folder) { FolderOverride() = folder; }

Folders ChooseFolders(const FolderInputs& in) {
    Folders out;
    const QDir program(in.programFolder);
    // A private library folder beside the program marks an installed layout, and components are
    // then loaded from it.
    const bool privateLibs = program.exists(kPrivateLibFolder);
    out.componentFolder =
        privateLibs ? QDir::cleanPath(program.filePath(kPrivateLibFolder)) : in.programFolder;
    out.installed = privateLibs || !in.programFolderWritable;
    // A portable copy keeps its settings beside the program and leaves workFolder empty, so
    // UserFileFolder falls back to the program folder.
    if (!out.installed) {
        out.settingsFile = program.filePath(kSettingsName);
        return out;
    }
    // XDG_CONFIG_HOME counts only when absolute; otherwise ~/.config applies.
    const QString config = QDir::isAbsolutePath(in.xdgConfigHome)
                               ? in.xdgConfigHome
                               : QDir(in.home).filePath(QStringLiteral(".config"));
    out.settingsFile = QDir::cleanPath(config + QStringLiteral("/Quillet/") + kSettingsName);
    // "X" is how GetIni reports a missing key.
    const QString chosen =
        GetIni(out.settingsFile, QStringLiteral("Folders"), QStringLiteral("Work"));
    // An unset or empty Work key falls back to a folder under home; any other value is read
    // relative to home through UnderHome.
    out.workFolder = chosen == QStringLiteral("X") || chosen.isEmpty()
                         ? QDir(in.home).filePath(QStringLiteral("Quillet"))
                         : UnderHome(in.home, chosen);
    return out;
}

FolderInputs CurrentFolderInputs() {
    FolderInputs in;
    in.programFolder = ProgramFolder();
    // A program folder the user cannot write is the second sign of an installed copy.
    in.programFolderWritable = QFileInfo(in.programFolder).isWritable();
    in.home = QDir::homePath();
    in.xdgConfigHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    return in;
}

bool PrepareUserFolders(const Folders& folders, QStringList* created, Error* error) {
    // The result is not checked, so the run goes on even when the settings folder cannot be made.
    QDir().mkpath(QFileInfo(folders.settingsFile).absolutePath());
    if (!QDir().mkpath(folders.workFolder)) {
        SetError(error, -1,
                 QStringLiteral("作業フォルダ '%1' を作成できません。").arg(folders.workFolder));
        return false;
    }
    // Only a work folder that exists reaches the database step; the created list and the error
    // pass through unchanged.
    return db::CreateDeliveredDatabases(folders.workFolder, created, error);
}

QString ComponentFolder() { return CurrentFolders().componentFolder; }

QString SettingsFilePath() { return CurrentFolders().settingsFile; }

QString UserFileFolder() {
    const Folders f = CurrentFolders();
    // When installed this is the chosen work folder; otherwise it is the program folder, matching
    // the empty workFolder that ChooseFolders leaves.
    return f.installed ? f.workFolder : ProgramFolder();
}

}  // namespace qlt
