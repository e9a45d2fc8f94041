#pragma once

#include <QString>
#include <QStringList>

#include "error.h"
#include "qltversion.h"

namespace qlt {

// Caption of every message box and the start of every window title.
inline QString AppTitle() { return QStringLiteral("Quillet"); }
inline QString VersionText() { return QStringLiteral("Ver " QLT_VERSION_STRING); }
inline QString MainWindowTitle() { return AppTitle() + u' ' + VersionText(); }

// The two database files, relative to the working folder.
inline QString DataDatabasePath() { return QStringLiteral("DB/QLT.mdb"); }
inline QString ControlDatabasePath() { return QStringLiteral("DB/NEBU.mdb"); }
// The kept received mails, beside the control database.
inline QString MailStoreFileName() { return QStringLiteral("QLTMAIL.mdb"); }

// Folder of the running program.
QString ProgramFolder();
// Overrides ProgramFolder(); tests point it at a temporary folder.
void SetProgramFolder(const QString& folder);

// What decides where settings, components and data live.
struct FolderInputs {
    QString programFolder;
    bool programFolderWritable = true;
    QString home;
    QString xdgConfigHome;  // the variable as set, possibly empty
};

struct Folders {
    // Installed (a lib/quillet beside bin/, or a read-only program folder):
    // settings and data go to the user's folders instead of the program's.
    bool installed = false;
    QString componentFolder;
    QString settingsFile;
    QString workFolder;  // empty: the current folder
};

// Reads the chosen working folder ([Folders] Work=) from the settings file.
Folders ChooseFolders(const FolderInputs& in);
FolderInputs CurrentFolderInputs();
inline Folders CurrentFolders() { return ChooseFolders(CurrentFolderInputs()); }

// The settings folder (best effort: unsaved settings do not stop the
// program) and the working folder with any missing delivered database.
bool PrepareUserFolders(const Folders& folders, QStringList* created, Error* error);

QString ComponentFolder();
QString SettingsFilePath();
// Base of file names the user types without a folder.
QString UserFileFolder();

}  // namespace qlt
