#include "appinfo.h"

#include <QCoreApplication>
#include <QDir>

namespace qlt {

namespace {
QString& FolderOverride() {
    static QString folder;
    return folder;
}
}  // namespace

QString ProgramFolder() {
    if (!FolderOverride().isEmpty()) return FolderOverride();
    return QCoreApplication::applicationDirPath();
}

void SetProgramFolder(const QString& folder) { FolderOverride() = folder; }

QString SettingsFilePath() { return QDir(ProgramFolder()).filePath(QStringLiteral("NEBU.ini")); }

}  // namespace qlt
