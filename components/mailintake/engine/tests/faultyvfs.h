#pragma once

// A file-system layer for SQLite that passes everything through to the
// default one, except that it can fail writes or syncs of chosen files on
// demand: disk full and I/O errors at the moment a test picks.
namespace qlt::testing {

enum class VfsFault { None, Write, Sync };

// Makes the layer SQLite's default; databases opened afterwards go through it.
void InstallFaultyVfs();
// Fails every later write or sync of a file whose path contains pathPart.
void ArmVfsFault(VfsFault fault, const char* pathPart);
void DisarmVfsFault();

}  // namespace qlt::testing
