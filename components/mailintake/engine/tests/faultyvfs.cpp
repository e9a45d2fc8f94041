/*
 * Wraps SQLite's default file-system layer so that every call passes through unchanged, except
 * writes and syncs of files whose path contains an armed substring, which fail with SQLITE_FULL or
 * SQLITE_IOERR_FSYNC. Each opened file is a File header with the real layer's file object placed
 * right behind it in the same block, and the methods table forwards each call to that inner
 * object. The fault kind and path live in globals that every write and sync reads, and ArmVfsFault
 * and DisarmVfsFault set them. InstallFaultyVfs must run before the databases to be faulted are
 * opened.
 */
#include "faultyvfs.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace qlt::testing {

namespace {

// The layer that was the default before installing; every call forwards to it, and once it is
// non-null the layer counts as installed.
sqlite3_vfs* g_real = nullptr;
VfsFault g_fault = VfsFault::None;
// Kept as a copy, so the caller's string need not outlive the arming.
std::string g_pathPart;

// base must come first so that SQLite's sqlite3_file* can be cast to File*; the real layer's file
// object follows directly in the szOsFile bytes SQLite allocates.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    const char* name;  // SQLite keeps it valid until the file is closed
};

File* F(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
sqlite3_file* R(sqlite3_file* f) { return F(f)->real; }
// A file matches only if the armed fault is this kind, the file has a name and the name contains
// g_pathPart; unnamed files never match, and an empty pathPart matches every named file.
bool Failing(sqlite3_file* f, VfsFault fault) {
    return g_fault == fault && F(f)->name && std::strstr(F(f)->name, g_pathPart.c_str());
}

int Close(sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return R(f)->pMethods->xRead(R(f), p, n, o);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    // Reports a full disk without attempting the real write, so the file stays as it was.
    if (Failing(f, VfsFault::Write)) return SQLITE_FULL;
    return R(f)->pMethods->xWrite(R(f), p, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return R(f)->pMethods->xTruncate(R(f), size); }
int Sync(sqlite3_file* f, int flags) {
    // Fails without syncing, as an fsync error would.
    if (Failing(f, VfsFault::Sync)) return SQLITE_IOERR_FSYNC;
    return R(f)->pMethods->xSync(R(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return R(f)->pMethods->xFileSize(R(f), size); }
int Lock(sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); }
int Unlock(sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); }
int CheckReservedLock(sqlite3_file* f, int* out) {
    return R(f)->pMethods->xCheckReservedLock(R(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return R(f)->pMethods->xFileControl(R(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return R(f)->pMethods->xShmMap(R(f), region, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return R(f)->pMethods->xShmLock(R(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return R(f)->pMethods->xShmUnmap(R(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return R(f)->pMethods->xFetch(R(f), o, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return R(f)->pMethods->xUnfetch(R(f), o, p);
}

// A version 3 table, so SQLite also calls the shared-memory and fetch methods it needs for WAL and
// memory mapping; only Write and Sync do more than forward.
const sqlite3_io_methods kMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = F(f);
    // The bytes right after File are the real file object, reserved by the szOsFile set in
    // InstallFaultyVfs.
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->name = name;
    // Cleared first, so after a failed real open the check below sees null.
    file->real->pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    // Without methods SQLite never calls Close on a file that did not open.
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_real->xDelete(g_real, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return g_real->xDlSym(g_real, h, sym);
}
void DlClose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int CurrentTime(sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); }
int GetLastError(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_real->xCurrentTimeInt64(g_real, t);
}

sqlite3_vfs g_vfs;

}  // namespace

void InstallFaultyVfs() {
    // A second call returns here, so the layer is registered only once and g_real never points at
    // the layer itself.
    if (g_real) return;
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = sqlite3_vfs{};
    // Version 2 covers xCurrentTimeInt64; the version 3 system-call hooks stay null from the
    // zeroing above.
    g_vfs.iVersion = 2;
    // Room for the File header plus the real layer's file object, both allocated together for each
    // open file.
    g_vfs.szOsFile = int(sizeof(File)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "qlt-faulty";
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // The 1 makes this the default, so later opens that name no layer go through it.
    sqlite3_vfs_register(&g_vfs, 1);
}

void ArmVfsFault(VfsFault fault, const char* pathPart) {
    // The path is set before the kind, so once Failing sees the new kind it also sees the new
    // path.
    g_pathPart = pathPart;
    g_fault = fault;
}

void DisarmVfsFault() {
    g_fault = VfsFault::None;
    g_pathPart.clear();
}

}  // namespace qlt::testing
