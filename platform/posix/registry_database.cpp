// Opening the registry database: where it lives, read-only detection, the schema, and the
// pool of connections that operations borrow from.
#include "platform/posix/registry_database.h"

#include "platform/notices.h"
#include "platform/registry.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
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
  bool fileKnown = false;     // whether the idle connections' file is known yet
  FileIdentity idleFile;      // the file they opened
  bool idleImmutable = false;  // they read it without locks
  FileIdentity idleWal;       // their write-ahead log and shared-memory index
  FileIdentity idleShm;
  FileIdentity damageTold;    // the damaged file last reported
  std::size_t leased = 0;     // connections of this generation in use now
  std::size_t draining = 0;   // connections of earlier generations still in use
  std::condition_variable drained;
  std::string lastPath;  // keeps RegistryDatabasePath()'s result alive
};

// Starts a new generation: the idle connections are handed to the caller to close, those in
// use are closed when they come back.
std::vector<std::unique_ptr<Connection>> Retire(PoolState& pool) {
  std::vector<std::unique_ptr<Connection>> idle;
  idle.swap(pool.idle);
  ++pool.generation;
  pool.fileKnown = false;
  pool.draining += pool.leased;
  pool.leased = 0;
  return idle;
}

PoolState& Pool();

// A connection must not be used on both sides of a fork: the child forgets the parent's
// (without closing them, which would disturb the parent's locks) and opens its own.
void ForgetConnectionsInChild() {
  PoolState& pool = Pool();
  new (&pool.mutex) std::mutex;  // another thread may have held it at the fork
  for (std::unique_ptr<Connection>& connection : pool.idle) connection.release();
  pool.idle.clear();
  new (&pool.drained) std::condition_variable;
  ++pool.generation;
  pool.fileKnown = false;
  pool.leased = 0;
  pool.draining = 0;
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

// "file:" and the path with every byte a URI may not hold as it is percent-encoded.
std::string FileUri(const std::string& path, const char* parameters) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0xF];
    }
  }
  return uri + "?" + parameters;
}

enum class OpenMode { kReadWrite, kReadOnly, kImmutable };

sqlite3* OpenFile(const std::string& path, OpenMode mode) {
  sqlite3* db = nullptr;
  int rc = SQLITE_OK;
  switch (mode) {
    case OpenMode::kReadWrite:
      rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
      break;
    case OpenMode::kReadOnly:
      rc = sqlite3_open_v2(FileUri(path, "mode=ro").c_str(), &db,
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
      break;
    case OpenMode::kImmutable:
      // No locks and no -wal/-shm files: what a reader that may create neither can do.
      rc = sqlite3_open_v2(FileUri(path, "mode=ro&immutable=1").c_str(), &db,
                           SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
      break;
  }
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return db;
}

// What reading the whole file says: ERROR_SUCCESS when it is sound, ERROR_BADDB when it is
// no database, ERROR_REGISTRY_CORRUPT when its structure is damaged, ERROR_CANTREAD when it
// could not be read (locks or side files the process may not make).
LONG CheckFile(sqlite3* db) {
  sqlite3_stmt* check = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr);
  bool sound = false;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(check);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(check, 0);
      sound = text != nullptr && std::string_view(reinterpret_cast<const char*>(text)) == "ok";
      rc = sound ? SQLITE_OK : SQLITE_CORRUPT;
    }
  }
  sqlite3_finalize(check);
  if (sound) return ERROR_SUCCESS;
  switch (rc & 0xFF) {
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      // Held by another writer past the busy timeout: taken as it is. A damage it has shows
      // in the calls that meet it (as ERROR_REGISTRY_CORRUPT), not as a read-only registry.
      return ERROR_SUCCESS;
    default:
      return ERROR_CANTREAD;
  }
}

// An existing file, read only: with locks first, else without (immutable).
std::unique_ptr<Connection> OpenExistingReadOnly(const std::string& path) {
  for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kImmutable}) {
    sqlite3* db = OpenFile(path, mode);
    if (db == nullptr) continue;
    const LONG found = CheckFile(db);
    if (found == ERROR_CANTREAD) {
      sqlite3_close(db);
      continue;
    }
    return std::make_unique<Connection>(db, true, found, mode == OpenMode::kImmutable);
  }
  return OpenEmptyReadOnly();
}

std::unique_ptr<Connection> OpenConnection(const std::string& path) {
  bool readOnly = ForcedReadOnly();
  const bool exists = ::access(path.c_str(), F_OK) == 0;
  if (exists && ::access(path.c_str(), W_OK) != 0) readOnly = true;
  if (!exists && readOnly) return OpenEmptyReadOnly();
  if (readOnly) return OpenExistingReadOnly(path);
  if (!exists) MakeParentDirectories(path);

  sqlite3* db = OpenFile(path, OpenMode::kReadWrite);
  if (db == nullptr) return exists ? OpenExistingReadOnly(path) : OpenEmptyReadOnly();
  if (exists) {
    // A damaged file is never written to, not even by the schema's set-up below.
    const LONG found = CheckFile(db);
    if (found == ERROR_CANTREAD) {
      sqlite3_close(db);
      return OpenExistingReadOnly(path);
    }
    if (found != ERROR_SUCCESS) return std::make_unique<Connection>(db, true, found);
  }
  // WAL lets readers go on during a write; FULL syncs the log at every commit, so a write
  // that returned survives a power cut, not only a crash of the process.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return std::make_unique<Connection>(db, false);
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

FileIdentity IdentityOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, info.st_dev, info.st_ino, info.st_size,
          static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec};
}

namespace {

// Whether the idle connections no longer read what is at the path now: another file was
// put there or it was deleted (told, in *notice), or a file read without locks changed or
// got a write-ahead log (then readable with locks again).
bool IdleConnectionsOutdated(const PoolState& pool, const std::string& path, const FileIdentity& now,
                             std::string* notice) {
  if (!pool.fileKnown) return false;
  if (!pool.idleFile.SameFile(now)) {
    if (pool.idleFile.exists) {
      *notice = now.exists ? "The registry database " + path + " was replaced by another file; it is opened again."
                           : "The registry database " + path + " was deleted; it is opened again.";
    }
    return true;
  }
  return pool.idleImmutable && (!pool.idleFile.SameContent(now) || ::access((path + "-wal").c_str(), F_OK) == 0);
}

void RemoveIfSame(const std::string& path, const FileIdentity& expected) {
  if (expected.exists && IdentityOf(path).SameFile(expected)) ::unlink(path.c_str());
}

}  // namespace

Lease::Lease() {
  PoolState& pool = Pool();
  std::string path;
  std::string notice;
  FileIdentity now;
  {
    std::unique_lock lock(pool.mutex);
    path = PathLocked(pool);
    now = IdentityOf(path);
    // SENTREL_REGISTRY may change under a running process (a library with its own copy of
    // this pool does not see UseRegistryDatabase): idle connections to another file go,
    // and so do those whose file is no longer the one at the path.
    FileIdentity oldWal;
    FileIdentity oldShm;
    if (path != pool.idlePath || IdleConnectionsOutdated(pool, path, now, &notice)) {
      if (path == pool.idlePath && !notice.empty()) {
        oldWal = pool.idleWal;
        oldShm = pool.idleShm;
      }
      std::vector<std::unique_ptr<Connection>> stale = Retire(pool);
      pool.idlePath = path;
      lock.unlock();
      stale.clear();
      lock.lock();
    }
    // The old file's connections are closed before one opens what is at the path now.
    pool.drained.wait_for(lock, std::chrono::seconds(5), [&] { return pool.draining == 0; });
    // A file replaced or deleted under its connections cannot be checkpointed any more, so
    // its -wal and -shm stay at the path; opened with the new file they would lay the old
    // one's pages over it. They go, when they are still the very files the old ones used.
    RemoveIfSame(path + "-wal", oldWal);
    RemoveIfSame(path + "-shm", oldShm);
    generation_ = pool.generation;
    ++pool.leased;
    if (!pool.idle.empty()) {
      connection_ = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (!notice.empty()) Notice(notice);
  if (connection_) return;
  connection_ = OpenConnection(path);
  // What was at the path before it was opened: a file put there since is found at the next
  // lease, never missed.
  connection_->set_file(now);
  if (connection_->damage() == ERROR_SUCCESS) return;
  {
    std::lock_guard lock(pool.mutex);
    if (pool.damageTold.SameContent(now)) return;
    pool.damageTold = now;
  }
  Notice("The registry database " + path + " is " +
         (connection_->damage() == ERROR_BADDB ? "not a registry database" : "damaged") + " (error " +
         std::to_string(connection_->damage()) +
         "); it is left as it is, and every registry call answers that error until it is replaced.");
}

Lease::~Lease() {
  PoolState& pool = Pool();
  std::unique_ptr<Connection> stale;
  std::unique_lock lock(pool.mutex);
  if (generation_ != pool.generation) {
    stale = std::move(connection_);
    lock.unlock();
    stale.reset();
    lock.lock();
    if (pool.draining > 0 && --pool.draining == 0) pool.drained.notify_all();
    return;
  }
  --pool.leased;
  if (!pool.fileKnown) {
    pool.fileKnown = true;
    pool.idleFile = connection_->file();
    pool.idleImmutable = connection_->immutable();
    pool.idleWal = IdentityOf(pool.idlePath + "-wal");
    pool.idleShm = IdentityOf(pool.idlePath + "-shm");
  } else if (!pool.idleFile.SameFile(connection_->file()) || pool.idleImmutable != connection_->immutable()) {
    stale = std::move(connection_);  // opened on another file, or otherwise, than the idle ones
    return;
  }
  pool.idle.push_back(std::move(connection_));
}

void SetDatabasePath(const char* path) {
  PoolState& pool = Pool();
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard lock(pool.mutex);
  closing = Retire(pool);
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
