// The SQLite store under the POSIX registry: connections, the schema and cached statements.
// Keys are rows of `keys` (id, parent, name, fold); values are rows of `vals` keyed by
// (key, fold). `fold` is the name in ASCII upper case, so lookups ignore case and listings
// sort the way the Windows registry sorts names.
#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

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

// One open database connection, used by one thread at a time.
class Connection {
 public:
  Connection(sqlite3* db, bool readOnly) : db_(db), readOnly_(readOnly) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool readOnly() const { return readOnly_; }
  sqlite3* db() const { return db_; }
  // The cached statement, reset and with its bindings cleared; null when it cannot be
  // prepared (a database without our schema).
  sqlite3_stmt* Statement(Sql which);

 private:
  sqlite3* db_;
  bool readOnly_;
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
