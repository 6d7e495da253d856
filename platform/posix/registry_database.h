// The SQLite store under the POSIX registry: connections, the schema and cached statements.
// Keys are rows of `keys` (id, parent, name, fold); values are rows of `vals` keyed by
// (key, fold). `fold` is the name in ASCII upper case, so lookups ignore case and listings
// sort the way the Windows registry sorts names.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/wintypes.h"

namespace sentrel::platform::registry_db {

// Fixed row ids of the real roots; HKEY_CLASSES_ROOT is HKLM\SOFTWARE\Classes.
inline constexpr std::int64_t kLocalMachineId = 1;
inline constexpr std::int64_t kCurrentUserId = 2;
inline constexpr std::int64_t kUsersId = 3;

enum class Sql {
  kFindChild,
  kInsertKey,
  kKeyExists,
  kHasChildren,
  kDeleteKeyValues,
  kDeleteKeyRow,
  kDeleteTreeValues,
  kDeleteTreeKeys,
  kQueryValue,
  kSetValue,
  kDeleteValue,
  kEnumKey,
  kEnumValue,
  kInfoKeys,
  kInfoValues,
  kBegin,
  kBeginRead,
  kCommit,
  kRollback,
  kCount
};

std::string FoldName(std::string_view name);

// Which file a path names at one moment: device and inode, and for a file that is read
// without locks (immutable) its size and change time too.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  long long changedNs = 0;
  bool SameFile(const FileIdentity& other) const {
    return exists == other.exists && device == other.device && inode == other.inode;
  }
  bool SameContent(const FileIdentity& other) const {
    return SameFile(other) && size == other.size && changedNs == other.changedNs;
  }
};
FileIdentity IdentityOf(const std::string& path);

// One open database connection, used by one thread at a time.
class Connection {
 public:
  // damage: ERROR_SUCCESS, or ERROR_BADDB / ERROR_REGISTRY_CORRUPT for a file that is not a
  // registry database or is damaged; such a connection is read-only and answers every call
  // with that error. immutable: the file is read without locks or side files.
  Connection(sqlite3* db, bool readOnly, LONG damage = 0, bool immutable = false)
      : db_(db), readOnly_(readOnly || damage != 0), damage_(damage), immutable_(immutable) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool readOnly() const { return readOnly_; }
  LONG damage() const { return damage_; }
  bool immutable() const { return immutable_; }
  sqlite3* db() const { return db_; }
  // The file this connection opened (not existing for an empty in-memory registry).
  const FileIdentity& file() const { return file_; }
  void set_file(const FileIdentity& file) { file_ = file; }
  // The cached statement, reset and with its bindings cleared; null when it cannot be
  // prepared (a database without our schema).
  sqlite3_stmt* Statement(Sql which);

 private:
  sqlite3* db_;
  bool readOnly_;
  LONG damage_;
  bool immutable_;
  FileIdentity file_;
  std::array<sqlite3_stmt*, static_cast<std::size_t>(Sql::kCount)> statements_{};
};

// A connection borrowed from the process's pool for the length of one operation.
class Lease {
 public:
  Lease();
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();
  Connection* operator->() const { return connection_.get(); }
  Connection& operator*() const { return *connection_; }

 private:
  std::unique_ptr<Connection> connection_;
  std::uint64_t generation_;
};

// Resets a statement when the step loop that used it ends.
class StatementScope {
 public:
  explicit StatementScope(sqlite3_stmt* statement) : statement_(statement) {}
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
  ~StatementScope() {
    if (statement_ != nullptr) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  sqlite3_stmt* get() const { return statement_; }
  explicit operator bool() const { return statement_ != nullptr; }

 private:
  sqlite3_stmt* statement_;
};

void SetDatabasePath(const char* path);
std::string CurrentDatabasePath();

}  // namespace sentrel::platform::registry_db
