// Opening the registry database: where it lives, read-only detection, the schema, and the
// pool of connections that operations borrow from.
#include "platform/posix/registry_database.h"

#include "platform/registry.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace sentrel::platform::registry_db {
namespace {

constexpr const char* kDefaultPath = "/var/lib/qrxsentrel/registry.db";
constexpr int kBusyTimeoutMs = 5000;

// Statement texts, in the order of Sql.
constexpr std::array<const char*, static_cast<std::size_t>(Sql::kCount)> kStatementText = {
    "SELECT id FROM keys WHERE parent=?1 AND fold=?2",
    "INSERT INTO keys(parent,name,fold) VALUES(?1,?2,?3)",
    "SELECT 1 FROM keys WHERE id=?1",
    "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1",
    "DELETE FROM vals WHERE key=?1",
    "DELETE FROM keys WHERE id=?1",
    "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent=?1 "
    "UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id) "
    "DELETE FROM vals WHERE key IN t",
    "WITH RECURSIVE t(id) AS (SELECT id FROM keys WHERE parent=?1 "
    "UNION ALL SELECT k.id FROM keys k JOIN t ON k.parent=t.id) "
    "DELETE FROM keys WHERE id IN t",
    "SELECT type,data FROM vals WHERE key=?1 AND fold=?2",
    "INSERT INTO vals(key,name,fold,type,data) VALUES(?1,?2,?3,?4,?5) "
    "ON CONFLICT(key,fold) DO UPDATE SET type=excluded.type,data=excluded.data",
    "DELETE FROM vals WHERE key=?1 AND fold=?2",
    "SELECT name FROM keys WHERE parent=?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT name,type,data FROM vals WHERE key=?1 ORDER BY fold LIMIT 1 OFFSET ?2",
    "SELECT count(*),coalesce(max(length(name)),0) FROM keys WHERE parent=?1",
    "SELECT count(*),coalesce(max(length(name)),0),coalesce(max(length(data)),0) "
    "FROM vals WHERE key=?1",
    "BEGIN IMMEDIATE",
    "BEGIN",
    "COMMIT",
    "ROLLBACK",
};

// Names are BLOBs so that bytes of any code page survive and sort by byte value.
constexpr const char* kSchema =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER "
    "NOT NULL, name BLOB NOT NULL, fold BLOB NOT NULL, UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name BLOB NOT NULL, fold BLOB NOT "
    "NULL, type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id,parent,name,fold) VALUES"
    "(1,0,CAST('HKEY_LOCAL_MACHINE' AS BLOB),CAST('HKEY_LOCAL_MACHINE' AS BLOB)),"
    "(2,0,CAST('HKEY_CURRENT_USER' AS BLOB),CAST('HKEY_CURRENT_USER' AS BLOB)),"
    "(3,0,CAST('HKEY_USERS' AS BLOB),CAST('HKEY_USERS' AS BLOB));"
    "INSERT OR IGNORE INTO keys(parent,name,fold) VALUES"
    "(1,CAST('SOFTWARE' AS BLOB),CAST('SOFTWARE' AS BLOB));"
    "INSERT OR IGNORE INTO keys(parent,name,fold) SELECT id,CAST('Classes' AS BLOB),"
    "CAST('CLASSES' AS BLOB) FROM keys WHERE parent=1 AND fold=CAST('SOFTWARE' AS BLOB);"
    "COMMIT;";

struct PoolState {
  std::mutex mutex;
  std::vector<std::unique_ptr<Connection>> idle;
  std::uint64_t generation = 0;
  bool overridden = false;
  std::string overridePath;
  std::string idlePath;  // the database the idle connections belong to
  std::string lastPath;  // keeps RegistryDatabasePath()'s result alive
};

PoolState& Pool();

// A connection must not be used on both sides of a fork: the child forgets the parent's
// (without closing them, which would disturb the parent's locks) and opens its own.
void ForgetConnectionsInChild() {
  PoolState& pool = Pool();
  new (&pool.mutex) std::mutex;  // another thread may have held it at the fork
  for (std::unique_ptr<Connection>& connection : pool.idle) connection.release();
  pool.idle.clear();
  ++pool.generation;
}

PoolState& Pool() {
  static PoolState* pool = [] {
    auto* state = new PoolState;  // outlives every thread's last registry call
    ::pthread_atfork(nullptr, nullptr, ForgetConnectionsInChild);
    return state;
  }();
  return *pool;
}

bool ForcedReadOnly() {
  const char* flag = std::getenv("SENTREL_REGISTRY_READONLY");
  return flag != nullptr && flag[0] != '\0' && std::string_view(flag) != "0";
}

void MakeParentDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string dir = path.substr(0, slash);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

// A registry nobody may write and that holds only the roots: what a process gets when the
// database can be neither opened nor created.
std::unique_ptr<Connection> OpenEmptyReadOnly() {
  sqlite3* db = nullptr;
  sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (db != nullptr) sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
  return std::make_unique<Connection>(db, true);
}

std::unique_ptr<Connection> OpenConnection(const std::string& path) {
  bool readOnly = ForcedReadOnly();
  const bool exists = ::access(path.c_str(), F_OK) == 0;
  if (exists && ::access(path.c_str(), W_OK) != 0) readOnly = true;
  if (!exists && readOnly) return OpenEmptyReadOnly();
  if (!exists) MakeParentDirectories(path);

  const int flags = SQLITE_OPEN_NOMUTEX |
                    (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return OpenEmptyReadOnly();
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (!readOnly) {
    // WAL lets readers go on during a write; FULL syncs the log at every commit, so a write
    // that returned survives a power cut, not only a crash of the process.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr,
                 nullptr);
    if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  return std::make_unique<Connection>(db, readOnly);
}

std::string PathLocked(const PoolState& pool) {
  if (pool.overridden) return pool.overridePath;
  const char* env = std::getenv("SENTREL_REGISTRY");
  return env != nullptr && env[0] != '\0' ? std::string(env) : std::string(kDefaultPath);
}

}  // namespace

std::string FoldName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return folded;
}

Connection::~Connection() {
  for (sqlite3_stmt* statement : statements_) sqlite3_finalize(statement);
  sqlite3_close(db_);
}

sqlite3_stmt* Connection::Statement(Sql which) {
  sqlite3_stmt*& slot = statements_[static_cast<std::size_t>(which)];
  if (slot == nullptr && db_ != nullptr) {
    sqlite3_prepare_v3(db_, kStatementText[static_cast<std::size_t>(which)], -1,
                       SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
  }
  return slot;
}

Lease::Lease() {
  PoolState& pool = Pool();
  std::string path;
  std::vector<std::unique_ptr<Connection>> stale;
  {
    std::lock_guard lock(pool.mutex);
    path = PathLocked(pool);
    // SENTREL_REGISTRY may change under a running process (a library with its own copy of
    // this pool does not see UseRegistryDatabase): idle connections to another file go.
    if (path != pool.idlePath) {
      stale.swap(pool.idle);
      ++pool.generation;
      pool.idlePath = path;
    }
    generation_ = pool.generation;
    if (!pool.idle.empty()) {
      connection_ = std::move(pool.idle.back());
      pool.idle.pop_back();
      return;
    }
  }
  connection_ = OpenConnection(path);
}

Lease::~Lease() {
  PoolState& pool = Pool();
  std::unique_ptr<Connection> stale;
  std::lock_guard lock(pool.mutex);
  if (generation_ == pool.generation) {
    pool.idle.push_back(std::move(connection_));
  } else {
    stale = std::move(connection_);
  }
}

void SetDatabasePath(const char* path) {
  PoolState& pool = Pool();
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard lock(pool.mutex);
  closing.swap(pool.idle);
  ++pool.generation;
  pool.overridden = path != nullptr;
  pool.overridePath = path != nullptr ? path : "";
}

std::string CurrentDatabasePath() {
  PoolState& pool = Pool();
  std::lock_guard lock(pool.mutex);
  return PathLocked(pool);
}

}  // namespace sentrel::platform::registry_db

namespace sentrel::platform {

void UseRegistryDatabase(const char* path) { registry_db::SetDatabasePath(path); }

const char* RegistryDatabasePath() {
  registry_db::PoolState& pool = registry_db::Pool();
  std::lock_guard lock(pool.mutex);
  pool.lastPath = registry_db::PathLocked(pool);
  return pool.lastPath.c_str();
}

}  // namespace sentrel::platform
