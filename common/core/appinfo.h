#pragma once

#include <QString>

#include "qltversion.h"

namespace qlt {

// Caption of every message box and the start of every window title.
inline QString AppTitle() { return QStringLiteral("Quillet"); }
inline QString VersionText() { return QStringLiteral("Ver " QLT_VERSION_STRING); }
inline QString MainWindowTitle() { return AppTitle() + u' ' + VersionText(); }

// The two database files, relative to the working folder.
inline QString DataDatabasePath() { return QStringLiteral("DB/QLT.mdb"); }
inline QString ControlDatabasePath() { return QStringLiteral("DB/NEBU.mdb"); }

// Folder of the running program: the settings file and the components live here.
QString ProgramFolder();
// Overrides ProgramFolder(); tests point it at a temporary folder.
void SetProgramFolder(const QString& folder);
QString SettingsFilePath();

}  // namespace qlt
