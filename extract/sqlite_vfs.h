// SQLite's file access through the file services: one database file per connection, the
// library's temporary files in memory.
//
// A SqliteVfs is made for one database file and one use: to build it (under the services'
// working name, extract/sqlite_sink.h) or to look at what an existing one holds. It registers a
// VFS of its own name with the library (never the default one), whose pAppData is this object,
// and a connection opened through open() gets its files from it:
//   kDatabaseName       the database file: create_library_file() of the services to build it,
//                       inspect() to look at it (read-only, not taken as a source)
//   kDatabaseName + "-journal", "-wal"
//                       asked after (access) and removed (delete) through the services as the
//                       file of that suffix beside the database; never opened: the databases
//                       built here keep no journal, and one that needs its journal read is none
//                       of ours
//   no name             a temporary file of the library (a statement journal): in memory
// Every other name is refused. The user's file name never reaches the library (which would read
// "file:" names as URIs with options of their own): the library sees kDatabaseName only.
//
// Locking: the database being built is a working file this run made and no one else opens; the
// one inspected is read once, as it is. Locks are therefore granted without asking the host.
//
// Threads: the library may call the file's reads and writes from any one thread at a time (the
// writer thread of extract/sqlite_writer.h while it owns the connection); open, access and delete
// come while a connection opens, from the thread that owns the services.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <string>

#include "platform/file_services.h"

namespace kx {

class SqliteVfs {
 public:
  enum class Use {
    kBuild,    // a new database, made under the working name of `dos_path`
    kInspect,  // an existing database, read-only
  };
  // The name the library opens.
  static constexpr char kDatabaseName[] = "database";

  // Registers the VFS; `files` must outlive this object, which must outlive every connection
  // opened through it.
  SqliteVfs(FileServices& files, std::string dos_path, Use use);
  ~SqliteVfs();
  SqliteVfs(const SqliteVfs&) = delete;
  SqliteVfs& operator=(const SqliteVfs&) = delete;

  // Opens the connection to the database (read-write and created for kBuild, read-only for
  // kInspect): the library's result code; `*db` is set whenever the library made a handle, which
  // the caller closes with sqlite3_close() in every case.
  int open(sqlite3** db);

  // The system's errno of the last effect on a file that failed (an open, a write past the disk's
  // end, a read), 0 when none failed or the services gave no errno.
  int last_error() const { return last_error_.load(std::memory_order_acquire); }

 private:
  static int x_open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                    int* out_flags);
  static int x_delete(sqlite3_vfs* vfs, const char* name, int sync_dir);
  static int x_access(sqlite3_vfs* vfs, const char* name, int flags, int* out);
  static int x_full_pathname(sqlite3_vfs* vfs, const char* name, int n, char* out);
  static int x_get_last_error(sqlite3_vfs* vfs, int n, char* out);
  // Time, randomness and sleep are the default VFS's.
  static int x_randomness(sqlite3_vfs* vfs, int n, char* out);
  static int x_sleep(sqlite3_vfs* vfs, int micros);
  static int x_current_time(sqlite3_vfs* vfs, double* now);
  // The DOS path of a name beside the database ("database-journal"), or "" for any other name.
  std::string beside(const char* name) const;
  void set_error(int err) { last_error_.store(err, std::memory_order_release); }

  FileServices& files_;
  const std::string dos_path_;
  const Use use_;
  const std::string name_;  // the VFS's name, "kalderix-" and this object's address
  sqlite3_vfs vfs_{};
  sqlite3_vfs* base_ = nullptr;  // the default VFS, for time, randomness and sleep only
  bool registered_ = false;
  bool opened_ = false;  // the database was opened once: a second open is refused
  std::atomic<int> last_error_{0};
};

// Why the last call on `db` failed, in plain words: the system's reason `sys` (an errno, as
// SqliteVfs::last_error() gives it) when the library failed on a file ("File too large", "No
// space left on device"), else the library's `words`.
std::string plain_reason(sqlite3* db, int sys, std::string_view words);

}  // namespace kx
