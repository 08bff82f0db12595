// The VFS of one database: its file through the file services, temporary files in memory.
#include "extract/sqlite_vfs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kx {
namespace {

// Process-wide settings of the SQLite library. sqlite3_config() is only taken before the
// library is initialized (which registering a VFS does) and while no other thread uses it; this
// program makes its first database from one thread, so the settings are made before that.
// Memory statistics are switched off: keeping them takes a global mutex on every allocation
// and free of the library, and nothing reads them.
void configure_sqlite_library() {
  // The initializer of a local static runs once per process, so every later SqliteVfs passes
  // through without another sqlite3_config(), which the library would refuse once it is
  // initialized.
  static const bool configured = [] {
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    return true;
  }();
  (void)configured;
}

// The address keeps the names of objects living at the same time apart, as the library finds a VFS
// by its name. The prefix takes 9 characters, so an address of 18 ("0x" and 16 digits) makes 27
// and the terminator still fits in 40.
std::string vfs_name(const void* self) {
  char text[40];
  std::snprintf(text, sizeof text, "kalderix-%p", self);
  return text;
}

// The suffixes of the names the library gives files beside a database.
constexpr const char* kBesideSuffixes[] = {"-journal", "-wal"};

// The bytes of one open file, whatever holds them. Methods return SQLite's result codes.
class Store {
 public:
  // Virtual because x_close() deletes each store through this base.
  virtual ~Store() = default;
  virtual int read(void* buf, int n, sqlite3_int64 at) = 0;
  virtual int write(const void* buf, int n, sqlite3_int64 at) = 0;
  virtual int truncate(sqlite3_int64 size) = 0;
  virtual int sync() = 0;
  virtual int size(sqlite3_int64* size) = 0;

 protected:
  // A read of `got` bytes where `n` were asked for: the rest is zeroed, as the library expects.
  static int short_read(void* buf, int n, int64_t got) {
    // For n = 4096 and got = 100 the last 3,996 bytes become zero and the result is
    // SQLITE_IOERR_SHORT_READ, which the library takes as the end of the file, not as a broken
    // disk. `got` must not be negative here.
    if (got >= n) return SQLITE_OK;
    std::memset(static_cast<char*>(buf) + got, 0, static_cast<size_t>(n - got));
    return SQLITE_IOERR_SHORT_READ;
  }
};

// The database being built: the services' library file.
class BuildStore final : public Store {
 public:
  // `error` is the last_error_ of the SqliteVfs that opened the file, held by reference: that
  // object has to outlive this store.
  BuildStore(std::unique_ptr<LibraryFile> file, std::atomic<int>& error)
      : file_(std::move(file)), error_(error) {}
  int read(void* buf, int n, sqlite3_int64 at) override {
    const int64_t got = file_->read_at(at, static_cast<uint8_t*>(buf), static_cast<size_t>(n));
    // A negative count is a failed read and must be sorted out before short_read(), whose memset
    // would otherwise start ahead of the buffer.
    if (got < 0) return failed(SQLITE_IOERR_READ);
    return short_read(buf, n, got);
  }
  int write(const void* buf, int n, sqlite3_int64 at) override {
    if (file_->write_at(at, static_cast<const uint8_t*>(buf), static_cast<size_t>(n))) {
      return SQLITE_OK;
    }
    // A full disk and a used-up quota both become SQLITE_FULL; every other errno is a plain write
    // error. Either way failed() keeps the errno itself, from which plain_reason() makes the
    // message.
    const int err = file_->error();
    return failed(err == ENOSPC || err == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE);
  }
  int truncate(sqlite3_int64 size) override {
    return file_->truncate(size) ? SQLITE_OK : failed(SQLITE_IOERR_TRUNCATE);
  }
  int sync() override { return file_->sync() ? SQLITE_OK : failed(SQLITE_IOERR_FSYNC); }
  int size(sqlite3_int64* size) override {
    *size = file_->size();
    return *size >= 0 ? SQLITE_OK : failed(SQLITE_IOERR_FSTAT);
  }

 private:
  // Keeps the file's errno for SqliteVfs::last_error() and passes `rc` through. The store is
  // atomic with release order because writes may run on the writer's thread while another thread
  // asks for the error.
  int failed(int rc) {
    error_.store(file_->error(), std::memory_order_release);
    return rc;
  }
  std::unique_ptr<LibraryFile> file_;
  std::atomic<int>& error_;
};

// An existing database, read-only.
class InspectStore final : public Store {
 public:
  explicit InspectStore(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}
  int read(void* buf, int n, sqlite3_int64 at) override {
    const size_t got = file_->read_at(at, static_cast<uint8_t*>(buf), static_cast<size_t>(n));
    return short_read(buf, n, static_cast<int64_t>(got));
  }
  // Writing and truncating are refused here as well, whatever flags the connection was opened
  // with.
  int write(const void*, int, sqlite3_int64) override { return SQLITE_READONLY; }
  int truncate(sqlite3_int64) override { return SQLITE_READONLY; }
  int sync() override { return SQLITE_OK; }
  int size(sqlite3_int64* size) override {
    *size = file_->size();
    return SQLITE_OK;
  }

 private:
  std::unique_ptr<InputFile> file_;
};

// A temporary file of the library, gone when it is closed.
class MemoryStore final : public Store {
 public:
  int read(void* buf, int n, sqlite3_int64 at) override {
    // Both counts are clamped to what is held. With 100 bytes stored, a read of 50 at 80 copies 20
    // and has 30 zeroed; a read at 200 starts from 100, copies none and comes back all zeros.
    const size_t from = std::min(bytes_.size(), static_cast<size_t>(at));
    const size_t got = std::min(bytes_.size() - from, static_cast<size_t>(n));
    std::memcpy(buf, bytes_.data() + from, got);
    return short_read(buf, n, static_cast<int64_t>(got));
  }
  int write(const void* buf, int n, sqlite3_int64 at) override {
    const auto end = static_cast<size_t>(at) + static_cast<size_t>(n);
    // A write past the end grows the file and leaves zeros in the gap: with 100 bytes held, 50
    // bytes written at 200 make it 250 long, with 100 to 199 zero. A write inside the file never
    // shortens it.
    if (end > bytes_.size()) bytes_.resize(end);
    std::memcpy(bytes_.data() + at, buf, static_cast<size_t>(n));
    return SQLITE_OK;
  }
  int truncate(sqlite3_int64 size) override {
    bytes_.resize(static_cast<size_t>(size));
    return SQLITE_OK;
  }
  int sync() override { return SQLITE_OK; }
  int size(sqlite3_int64* size) override {
    *size = static_cast<sqlite3_int64>(bytes_.size());
    return SQLITE_OK;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// What the library allocates for an open file (szOsFile): its base first, as it requires.
struct Handle {
  // The library hands over raw memory of szOsFile bytes and runs no constructor or destructor on
  // it. The store is therefore a plain pointer that x_open() sets and x_close() deletes, and
  // `base` has to stay first for the casts between the two types to hold.
  sqlite3_file base;
  Store* store;
};

// Only for a handle that x_open() filled: the store is null before that and after x_close().
Store& store_of(sqlite3_file* f) {
  return *reinterpret_cast<Handle*>(f)->store;
}

int x_close(sqlite3_file* f) {
  auto* h = reinterpret_cast<Handle*>(f);
  // Destroying the store also lets go of the file or memory it owns.
  delete h->store;
  h->store = nullptr;
  return SQLITE_OK;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  return store_of(f).read(buf, n, at);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  return store_of(f).write(buf, n, at);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return store_of(f).truncate(size);
}
int x_sync(sqlite3_file* f, int) {
  return store_of(f).sync();
}
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return store_of(f).size(size);
}
// Every file is this run's alone while it is open (see the header): locks are granted.
int x_lock(sqlite3_file*, int) {
  // Serves as xLock and xUnlock alike, which have the same signature.
  return SQLITE_OK;
}
int x_check_reserved_lock(sqlite3_file*, int* out) {
  *out = 0;
  // Zero says that no other connection holds a reserved lock.
  return SQLITE_OK;
}
int x_file_control(sqlite3_file*, int, void*) {
  // The library's answer for an operation a VFS does not know; it then carries on with its own
  // default.
  return SQLITE_NOTFOUND;
}
int x_sector_size(sqlite3_file*) {
  return 4096;
}
int x_device_characteristics(sqlite3_file*) {
  // No bits set: nothing is promised about atomic or ordered writes, so the library assumes none
  // of it.
  return 0;
}

// One method table for every open file; which kind of store answers is settled by the virtual call
// behind store_of().
constexpr sqlite3_io_methods kMethods = {
    .iVersion = 1,
    .xClose = x_close,
    .xRead = x_read,
    .xWrite = x_write,
    .xTruncate = x_truncate,
    .xSync = x_sync,
    .xFileSize = x_file_size,
    .xLock = x_lock,
    .xUnlock = x_lock,
    .xCheckReservedLock = x_check_reserved_lock,
    .xFileControl = x_file_control,
    .xSectorSize = x_sector_size,
    .xDeviceCharacteristics = x_device_characteristics,
    // Version 1: no shared memory (no WAL), no memory-mapped pages.
    .xShmMap = nullptr,
    .xShmLock = nullptr,
    .xShmBarrier = nullptr,
    .xShmUnmap = nullptr,
    .xFetch = nullptr,
    .xUnfetch = nullptr,
};

// Loading extensions is no effect of this program's.
void* x_dl_open(sqlite3_vfs*, const char*) {
  return nullptr;
}
void x_dl_error(sqlite3_vfs*, int n, char* out) {
  sqlite3_snprintf(n, out, "no extensions are loaded");
}
void (*x_dl_sym(sqlite3_vfs*, void*, const char*))(void) {
  return nullptr;
}
void x_dl_close(sqlite3_vfs*, void*) {}

}  // namespace

SqliteVfs::SqliteVfs(FileServices& files, std::string dos_path, Use use)
    : files_(files), dos_path_(std::move(dos_path)), use_(use), name_(vfs_name(this)) {
  // Has to stay ahead of sqlite3_vfs_find() and sqlite3_vfs_register(), since both initialize the
  // library.
  configure_sqlite_library();
  base_ = sqlite3_vfs_find(nullptr);
  // Without a default VFS there is no source of time or randomness; registered_ stays false and
  // open() answers SQLITE_CANTOPEN.
  if (base_ == nullptr) return;
  vfs_.iVersion = 1;
  vfs_.szOsFile = sizeof(Handle);
  vfs_.mxPathname = 512;
  // The library keeps this pointer and the address of vfs_ itself until the VFS is unregistered,
  // so neither may move; the class is not copyable for that reason too.
  vfs_.zName = name_.c_str();
  vfs_.pAppData = this;
  vfs_.xOpen = x_open;
  vfs_.xDelete = x_delete;
  vfs_.xAccess = x_access;
  vfs_.xFullPathname = x_full_pathname;
  vfs_.xDlOpen = x_dl_open;
  vfs_.xDlError = x_dl_error;
  vfs_.xDlSym = x_dl_sym;
  vfs_.xDlClose = x_dl_close;
  vfs_.xRandomness = x_randomness;
  vfs_.xSleep = x_sleep;
  vfs_.xCurrentTime = x_current_time;
  vfs_.xGetLastError = x_get_last_error;
  // The 0 keeps the default VFS in place: only a connection that asks for this name gets it.
  registered_ = sqlite3_vfs_register(&vfs_, 0) == SQLITE_OK;
}

SqliteVfs::~SqliteVfs() {
  if (registered_) sqlite3_vfs_unregister(&vfs_);
}

int SqliteVfs::x_randomness(sqlite3_vfs* vfs, int n, char* out) {
  // The default VFS is passed its own structure, not ours, because its functions may look up their
  // data through that argument.
  sqlite3_vfs* base = static_cast<SqliteVfs*>(vfs->pAppData)->base_;
  return base->xRandomness(base, n, out);
}

int SqliteVfs::x_sleep(sqlite3_vfs* vfs, int micros) {
  sqlite3_vfs* base = static_cast<SqliteVfs*>(vfs->pAppData)->base_;
  return base->xSleep(base, micros);
}

int SqliteVfs::x_current_time(sqlite3_vfs* vfs, double* now) {
  sqlite3_vfs* base = static_cast<SqliteVfs*>(vfs->pAppData)->base_;
  return base->xCurrentTime(base, now);
}

int SqliteVfs::open(sqlite3** db) {
  *db = nullptr;
  if (!registered_) return SQLITE_CANTOPEN;
  const int flags =
      use_ == Use::kBuild ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
  // NOMUTEX leaves out the connection's own lock, so callers must never use it from two threads at
  // once. The last argument picks this object's VFS by name.
  return sqlite3_open_v2(kDatabaseName, db, flags | SQLITE_OPEN_NOMUTEX, name_.c_str());
}

// When building OUT.DB, "database-journal" becomes OUT.DB, then kUnfinishedSuffix, then
// "-journal"; when inspecting it becomes OUT.DB-journal. "database" alone leaves an empty suffix,
// which matches nothing and gives "".
std::string SqliteVfs::beside(const char* name) const {
  const std::string_view n(name);
  if (!n.starts_with(kDatabaseName)) return {};
  const std::string_view suffix = n.substr(std::strlen(kDatabaseName));
  for (const char* s : kBesideSuffixes) {
    if (suffix == s) {
      return dos_path_ + (use_ == Use::kBuild ? std::string(kUnfinishedSuffix) : "") +
             std::string(suffix);
    }
  }
  return {};
}

int SqliteVfs::x_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                      int* out_flags) {
  auto& self = *static_cast<SqliteVfs*>(vfs->pAppData);
  auto* h = reinterpret_cast<Handle*>(file);
  h->base.pMethods = nullptr;  // no close for a file that did not open
  h->store = nullptr;
  Store* store = nullptr;
  if (name == nullptr) {
    // The nothrow form turns a failed allocation into SQLITE_CANTOPEN below; an exception must not
    // travel through the library's C code.
    store = new (std::nothrow) MemoryStore();
  } else if (std::strcmp(name, kDatabaseName) == 0 && (flags & SQLITE_OPEN_MAIN_DB) != 0 &&
             !self.opened_) {
    if (self.use_ == Use::kBuild && (flags & SQLITE_OPEN_CREATE) != 0) {
      std::unique_ptr<LibraryFile> f = self.files_.create_library_file(self.dos_path_);
      if (!f) self.set_error(self.files_.last_open_error());
      if (f) store = new (std::nothrow) BuildStore(std::move(f), self.last_error_);
    } else if (self.use_ == Use::kInspect && (flags & SQLITE_OPEN_READONLY) != 0) {
      std::unique_ptr<InputFile> f = self.files_.inspect(self.dos_path_);
      // inspect() gives only a null pointer here, so a missing file is recorded as the reason.
      if (!f) self.set_error(ENOENT);
      if (f) store = new (std::nothrow) InspectStore(std::move(f));
    }
    // Set only on success, so an open that failed does not use up the one that is allowed.
    self.opened_ = store != nullptr;
  }
  if (store == nullptr) return SQLITE_CANTOPEN;
  h->store = store;
  // The methods go in last, when the store is in place: from then on the library will call xClose
  // for this handle.
  h->base.pMethods = &kMethods;
  // The library may pass no place for the flags. An inspected database is reported as read-only
  // whatever was asked for.
  if (out_flags != nullptr) {
    *out_flags = self.use_ == Use::kInspect && name != nullptr
                     ? (flags & ~SQLITE_OPEN_READWRITE) | SQLITE_OPEN_READONLY
                     : flags;
  }
  return SQLITE_OK;
}

int SqliteVfs::x_delete(sqlite3_vfs* vfs, const char* name, int) {
  auto& self = *static_cast<SqliteVfs*>(vfs->pAppData);
  const std::string path = self.beside(name);
  // An inspected database never has anything beside it removed, and an unknown name is not turned
  // into a path.
  if (path.empty() || self.use_ != Use::kBuild) return SQLITE_IOERR_DELETE;
  // A missing file gets a code of its own, which the library can take as already deleted instead
  // of as a failure.
  if (self.files_.file_size(path) < 0) return SQLITE_IOERR_DELETE_NOENT;
  return self.files_.remove_regular_file(path) ? SQLITE_OK : SQLITE_IOERR_DELETE;
}

int SqliteVfs::x_access(sqlite3_vfs* vfs, const char* name, int, int* out) {
  auto& self = *static_cast<SqliteVfs*>(vfs->pAppData);
  // Only existence is answered, whatever kind of access was asked about. The database's own name
  // gives an empty path and so counts as absent.
  const std::string path = self.beside(name);
  *out = !path.empty() && self.files_.file_size(path) >= 0 ? 1 : 0;
  return SQLITE_OK;
}

int SqliteVfs::x_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  // The name goes back unchanged because x_open() and beside() compare it with kDatabaseName; a
  // directory put before it would make both refuse it.
  sqlite3_snprintf(n, out, "%s", name);
  return SQLITE_OK;
}

int SqliteVfs::x_get_last_error(sqlite3_vfs* vfs, int, char*) {
  return static_cast<SqliteVfs*>(vfs->pAppData)->last_error();
}

std::string plain_reason(sqlite3* db, int sys, std::string_view words) {
  // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, gives 10, SQLITE_IOERR. The check
  // matters because `sys` can be left from an earlier failure and says nothing about, for example,
  // a constraint or syntax error.
  const int primary = db != nullptr ? sqlite3_errcode(db) & 0xff : SQLITE_OK;
  if ((primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_CANTOPEN) &&
      sys != 0) {
    return std::strerror(sys);
  }
  return std::string(words);
}

}  // namespace kx
