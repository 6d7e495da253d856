// The Win32 registry calls on POSIX, over the SQLite store: handles, path walking, access
// checks, and the Win32 error codes each call gives.
#include "platform/registry.h"

#include "platform/posix/registry_database.h"

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <initializer_list>
#include <vector>

namespace {

using sentrel::platform::registry_db::Connection;
using sentrel::platform::registry_db::FoldName;
using sentrel::platform::registry_db::kCurrentUserId;
using sentrel::platform::registry_db::kLocalMachineId;
using sentrel::platform::registry_db::kUsersId;
using sentrel::platform::registry_db::Lease;
using sentrel::platform::registry_db::Sql;
using sentrel::platform::registry_db::StatementScope;

// Turns registry calls into prepared statements on SQLite rows. A call leases a connection,
// resolves its handle to a key's row id, checks the rights kept with the handle, and then reads or
// writes that row. Handles live in one process-wide table and do not pin the key, so a call that
// finds nothing asks KeyExists whether the key itself was deleted meanwhile. Writes run in a
// WriteTransaction, which an early return rolls back, and path walks that only read share one
// ReadTransaction. Results are returned as Win32 codes, with SQLite failures translated by
// DatabaseError.
constexpr REGSAM kDelete = 0x10000;
// Any of these rights makes an open fail on a read-only database, and any one of them is enough
// for DeleteKeyBelow.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | kDelete;

// What an open handle stands for. The classes root is resolved per call: it is a key of the
// database like any other and may be created or replaced by another process.
struct OpenKey {
  // The key's row id; 0 for the classes root until Resolve fills it in.
  std::int64_t id = 0;
  REGSAM access = 0;
  bool classesRoot = false;
  bool predefined = false;
};

// Maps handle numbers to row ids and rights. Find returns a copy, so a caller goes on working with
// it, without the lock, even if another thread closes the handle.
class HandleTable {
 public:
  HKEY Add(std::int64_t id, REGSAM access) {
    std::lock_guard lock(mutex_);
    // Numbers rise by 4 from 0x10004 and are not reused after a close. The range 0x80000000 to
    // 0x8000000F is stepped over: after 0x7FFFFFFC comes 0x80000010. Predefined is asked before
    // this table, so a number equal to a predefined key would never reach its entry.
    do {
      next_ += 4;
    } while (next_ >= 0x80000000u && next_ < 0x80000010u);
    keys_.emplace(next_, OpenKey{id, access, false, false});
    return reinterpret_cast<HKEY>(next_);
  }
  std::optional<OpenKey> Find(HKEY key) {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == keys_.end()) return std::nullopt;
    return it->second;
  }
  bool Remove(HKEY key) {
    std::lock_guard lock(mutex_);
    // erase returns the number of entries removed, so closing a handle a second time gives false.
    return keys_.erase(reinterpret_cast<std::uintptr_t>(key)) != 0;
  }
  // In a forked child, where another thread of the parent may have held the lock. Open
  // handles stay usable there.
  void ResetLockInChild() { new (&mutex_) std::mutex; }

 private:
  std::mutex mutex_;
  std::uintptr_t next_ = 0x10000;
  std::unordered_map<std::uintptr_t, OpenKey> keys_;
};

HandleTable& Handles() {
  // The static initializer runs once, so the fork handler is registered a single time, before any
  // handle can exist.
  static HandleTable* table = [] {
    auto* handles = new HandleTable;  // used until the last thread ends
    ::pthread_atfork(nullptr, nullptr, [] { Handles().ResetLockInChild(); });
    return handles;
  }();
  return *table;
}

// Predefined keys carry every right whatever the database allows, which is why the writing calls
// also test readOnly() and do not rely on the handle's access alone.
std::optional<OpenKey> Predefined(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE) return OpenKey{kLocalMachineId, KEY_ALL_ACCESS, false, true};
  if (key == HKEY_CURRENT_USER) return OpenKey{kCurrentUserId, KEY_ALL_ACCESS, false, true};
  if (key == HKEY_USERS) return OpenKey{kUsersId, KEY_ALL_ACCESS, false, true};
  if (key == HKEY_CLASSES_ROOT) return OpenKey{0, KEY_ALL_ACCESS, true, true};
  return std::nullopt;
}

LONG DatabaseError(int rc, bool writing) {
  // The low byte is the primary result code; extended codes keep their detail above it.
  // SQLITE_READONLY_DBMOVED, 1032, masks to 8, SQLITE_READONLY, and so becomes
  // ERROR_ACCESS_DENIED. Codes without a case of their own, such as SQLITE_BUSY, depend on whether
  // the caller was writing.
  switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ERROR_ACCESS_DENIED;
    case SQLITE_CORRUPT:
      return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    default:
      return writing ? ERROR_CANTWRITE : ERROR_CANTREAD;
  }
}

void BindBytes(sqlite3_stmt* statement, int index, std::string_view bytes) {
  // A non-null pointer, so an empty name is an empty BLOB and never NULL.
  sqlite3_bind_blob(statement, index, bytes.empty() ? "" : bytes.data(),
                    static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

// The view points into memory SQLite owns and ends with the statement's next step or reset, so
// callers copy it out while the row is current. SQLite gives a null pointer for an empty BLOB,
// which becomes an empty view here.
std::string_view ColumnBytes(sqlite3_stmt* statement, int column) {
  const void* bytes = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  if (bytes == nullptr || size <= 0) return {};
  return {static_cast<const char*>(bytes), static_cast<std::size_t>(size)};
}

// Child lookup: ERROR_SUCCESS with id set, ERROR_FILE_NOT_FOUND, or a database error.
LONG FindChild(Connection& db, std::int64_t parent, std::string_view name, std::int64_t& id) {
  StatementScope find(db.Statement(Sql::kFindChild));
  if (!find) return ERROR_CANTREAD;
  sqlite3_bind_int64(find.get(), 1, parent);
  // Lookups compare the FoldName form, which RegCreateKeyExA stores beside the name as written.
  // BindBytes has SQLite copy the bytes, so a temporary may be passed.
  BindBytes(find.get(), 2, FoldName(name));
  const int rc = sqlite3_step(find.get());
  if (rc == SQLITE_ROW) {
    id = sqlite3_column_int64(find.get(), 0);
    return ERROR_SUCCESS;
  }
  return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : DatabaseError(rc, false);
}

// ERROR_SUCCESS when the key is there, ERROR_KEY_DELETED when it is gone.
LONG KeyExists(Connection& db, std::int64_t id) {
  StatementScope exists(db.Statement(Sql::kKeyExists));
  if (!exists) return ERROR_CANTREAD;
  sqlite3_bind_int64(exists.get(), 1, id);
  const int rc = sqlite3_step(exists.get());
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  return rc == SQLITE_DONE ? ERROR_KEY_DELETED : DatabaseError(rc, false);
}

// Finds SOFTWARE\Classes below the local machine key. A missing key and a failed read both give
// nullopt.
std::optional<std::int64_t> ClassesRootId(Connection& db) {
  std::int64_t software = 0;
  std::int64_t classes = 0;
  if (FindChild(db, kLocalMachineId, "SOFTWARE", software) != ERROR_SUCCESS) return std::nullopt;
  if (FindChild(db, software, "Classes", classes) != ERROR_SUCCESS) return std::nullopt;
  return classes;
}

// Fills open with what the handle stands for, trying the predefined keys first. Success does not
// prove that the row still exists, since another process may have deleted it after the handle was
// opened; callers find that out through KeyExists.
LONG Resolve(Connection& db, HKEY key, OpenKey& open) {
  // A damaged database answers nothing else: not "not found", which would send an
  // administrator looking for a missing key.
  if (db.damage() != ERROR_SUCCESS) return db.damage();
  std::optional<OpenKey> found = Predefined(key);
  if (!found) found = Handles().Find(key);
  if (!found) return ERROR_INVALID_HANDLE;
  open = *found;
  if (open.classesRoot) {
    // The id goes into the caller's copy alone, so the next call looks the key up afresh.
    std::optional<std::int64_t> classes = ClassesRootId(db);
    if (!classes) return ERROR_FILE_NOT_FOUND;
    open.id = *classes;
  }
  return ERROR_SUCCESS;
}

// Compares row ids and not paths, so the classes key is recognised both as HKEY_CLASSES_ROOT and
// as SOFTWARE\Classes below HKEY_LOCAL_MACHINE.
bool IsProtectedRow(Connection& db, std::int64_t id) {
  if (id == kLocalMachineId || id == kCurrentUserId || id == kUsersId) return true;
  std::optional<std::int64_t> classes = ClassesRootId(db);
  return classes && *classes == id;
}

// Splits a key path at backslashes. Leading and trailing backslashes are tolerated; an
// empty name between two backslashes is not.
bool SplitPath(LPCSTR path, std::vector<std::string_view>& parts) {
  parts.clear();
  // No path, like an empty one, gives no parts and means the handle's own key. "\A\B\" gives A and
  // B, while "A\\B", with two backslashes in the middle, is refused. The parts are views into
  // path, so the caller's string must outlive them.
  if (path == nullptr) return true;
  std::string_view rest(path);
  while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    std::string_view part = rest.substr(0, slash);
    if (part.empty()) return false;
    parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

// One write transaction; rolled back unless committed.
class WriteTransaction {
 public:
  explicit WriteTransaction(Connection& db) : db_(db) {}
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  ~WriteTransaction() {
    // Still open after any return without a successful Commit, including a Commit that failed.
    if (!open_) return;
    StatementScope rollback(db_.Statement(Sql::kRollback));
    if (rollback) sqlite3_step(rollback.get());
  }
  // Must succeed before anything is written. open_ is set only once SQLite has begun, so after a
  // failure here the destructor has nothing to roll back.
  LONG Begin() {
    if (db_.readOnly()) return ERROR_ACCESS_DENIED;
    StatementScope begin(db_.Statement(Sql::kBegin));
    if (!begin) return ERROR_CANTWRITE;
    const int rc = sqlite3_step(begin.get());
    if (rc != SQLITE_DONE) return DatabaseError(rc, true);
    open_ = true;
    return ERROR_SUCCESS;
  }
  LONG Commit() {
    StatementScope commit(db_.Statement(Sql::kCommit));
    if (!commit) return ERROR_CANTWRITE;
    const int rc = sqlite3_step(commit.get());
    // open_ stays true on failure, which leaves the rollback to the destructor.
    if (rc != SQLITE_DONE) return DatabaseError(rc, true);
    open_ = false;
    return ERROR_SUCCESS;
  }

 private:
  Connection& db_;
  bool open_ = false;
};

// Several reads as one snapshot. Each transaction costs a round of file-lock system calls,
// which dominate a short lookup, so a path walk takes them once rather than per name.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& db) : db_(db) {
    StatementScope begin(db_.Statement(Sql::kBeginRead));
    // A failed begin is not reported: the reads that follow still run, each in its own implicit
    // transaction, and report their own errors.
    open_ = begin && sqlite3_step(begin.get()) == SQLITE_DONE;
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  ~ReadTransaction() { End(); }
  // Clears open_, so a second call does nothing. A commit ends a read as well as a rollback would,
  // since there is nothing to undo.
  void End() {
    if (!open_) return;
    StatementScope commit(db_.Statement(Sql::kCommit));
    if (commit) sqlite3_step(commit.get());
    open_ = false;
  }

 private:
  Connection& db_;
  bool open_ = false;
};

// Runs a statement that returns no rows; ERROR_SUCCESS or the database error.
LONG Run(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  return rc == SQLITE_DONE ? ERROR_SUCCESS : DatabaseError(rc, true);
}

// Runs each statement with the key id as its one parameter, stopping at the first failure.
LONG RunForKey(Connection& db, std::int64_t id, std::initializer_list<Sql> statements) {
  // Each statement's scope ends before the next is prepared. Callers run this inside a
  // WriteTransaction, so stopping halfway leaves nothing half deleted.
  for (Sql which : statements) {
    StatementScope remove(db.Statement(which));
    if (!remove) return ERROR_CANTWRITE;
    sqlite3_bind_int64(remove.get(), 1, id);
    if (LONG rc = Run(remove.get()); rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Everything below the key: its subkeys' values, then the subkeys.
LONG DeleteBelow(Connection& db, std::int64_t id) {
  return RunForKey(db, id, {Sql::kDeleteTreeValues, Sql::kDeleteTreeKeys});
}

// The key itself: its values, then its row.
LONG DeleteOne(Connection& db, std::int64_t id) {
  return RunForKey(db, id, {Sql::kDeleteKeyValues, Sql::kDeleteKeyRow});
}

// Walks parts from start without creating anything.
LONG Walk(Connection& db, std::int64_t start, const std::vector<std::string_view>& parts,
          std::int64_t& id) {
  id = start;
  for (std::string_view part : parts) {
    std::int64_t child = 0;
    LONG rc = FindChild(db, id, part, child);
    // When the first name is missing, the starting key may itself be gone, and the caller then
    // gets ERROR_KEY_DELETED instead of "not found". Further down, the parent was found a step
    // earlier, so this check is left out.
    if (rc == ERROR_FILE_NOT_FOUND && id == start) {
      if (LONG gone = KeyExists(db, start); gone != ERROR_SUCCESS) return gone;
    }
    if (rc != ERROR_SUCCESS) return rc;
    id = child;
  }
  // With no parts the loop asked the database nothing, so the key's own existence still has to be
  // checked.
  if (parts.empty()) return KeyExists(db, start);
  return ERROR_SUCCESS;
}

// Gives two results: open is the handle's own record, with its rights, and id is the row the path
// leads to. For an empty path both name the same row.
LONG WalkHandle(Connection& db, HKEY key, LPCSTR subKey, OpenKey& open, std::int64_t& id) {
  if (LONG rc = Resolve(db, key, open); rc != ERROR_SUCCESS) return rc;
  std::vector<std::string_view> parts;
  if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;
  return Walk(db, open.id, parts, id);
}

// Key classes are not kept, so the caller is told of an empty one: length 0, and a terminator if
// the buffer has room for it.
void ClearClass(LPSTR keyClass, LPDWORD classSize) {
  if (classSize == nullptr) return;
  if (keyClass != nullptr && *classSize > 0) keyClass[0] = '\0';
  *classSize = 0;
}

void ClearWriteTime(void* lastWriteTime) {
  if (lastWriteTime != nullptr) std::memset(lastWriteTime, 0, 8);  // a FILETIME
}


// Steps an enumeration statement (bound to the key and the index) to its row:
// ERROR_NO_MORE_ITEMS past the last one, unless the key itself went meanwhile.
LONG StepToEnumeratedRow(Connection& db, sqlite3_stmt* enumerate, std::int64_t keyId, DWORD index) {
  sqlite3_bind_int64(enumerate, 1, keyId);
  sqlite3_bind_int64(enumerate, 2, index);
  const int step = sqlite3_step(enumerate);
  if (step == SQLITE_DONE) {
    // No row can mean two things, the end of the list or a deleted key; asking for the key tells
    // them apart.
    LONG gone = KeyExists(db, keyId);
    return gone == ERROR_SUCCESS ? ERROR_NO_MORE_ITEMS : gone;
  }
  if (step != SQLITE_ROW) return DatabaseError(step, false);
  return ERROR_SUCCESS;
}

// An enumerated name into the caller's buffer, terminated; *size is then its length
// without the terminator.
LONG CopyEnumeratedName(std::string_view found, LPSTR name, LPDWORD size) {
  // The room must include the terminator: "Run" needs *size to be at least 4 and leaves it at 3.
  // When the buffer is short, neither the name nor *size is touched.
  if (found.size() + 1 > *size) return ERROR_MORE_DATA;
  if (!found.empty()) std::memcpy(name, found.data(), found.size());
  name[found.size()] = '\0';
  *size = static_cast<DWORD>(found.size());
  return ERROR_SUCCESS;
}

// A stored value's type and data out of a row into the caller's buffers. A short buffer gets
// ERROR_MORE_DATA and the size it needs; with no buffer only the size is told.
LONG CopyStoredValue(sqlite3_stmt* row, int typeColumn, LPDWORD type, LPBYTE data, LPDWORD size) {
  // Written before the size check, so the type is known even when the answer is ERROR_MORE_DATA.
  if (type != nullptr) *type = static_cast<DWORD>(sqlite3_column_int64(row, typeColumn));
  // The data column must directly follow the type column: 0 and 1 in kQueryValue, 1 and 2 in
  // kEnumValue, whose column 0 is the name.
  const std::string_view stored = ColumnBytes(row, typeColumn + 1);
  const DWORD needed = static_cast<DWORD>(stored.size());
  // size may be null only without a data buffer; both callers refuse the other case before they
  // get here.
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return ERROR_MORE_DATA;
    }
    if (needed > 0) std::memcpy(data, stored.data(), needed);
  }
  if (size != nullptr) *size = needed;
  return ERROR_SUCCESS;
}

}  // namespace

namespace {

// MAXIMUM_ALLOWED as the rights a handle gets on this database.
REGSAM AllowedAccess(const Connection& db, REGSAM access) {
  // With MAXIMUM_ALLOWED set, the other bits asked for are replaced, not added to. On a read-only
  // database the caller therefore gets KEY_READ and no error, even if it also named a write right.
  if ((access & MAXIMUM_ALLOWED) == 0) return access;
  return db.readOnly() ? KEY_READ : KEY_ALL_ACCESS;
}

}  // namespace

// The rights of the handle passed in are not consulted; the new handle gets the rights asked for,
// limited only by whether the database can be written. *result is nulled first, so a failed open
// leaves no stale handle with the caller.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM access, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Lease db;
  OpenKey parent;
  std::int64_t id = 0;
  {
    ReadTransaction snapshot(*db);
    if (LONG rc = WalkHandle(*db, key, subKey, parent, id); rc != ERROR_SUCCESS) return rc;
  }
  // Must come before the write check: MAXIMUM_ALLOWED has become KEY_READ by then on a read-only
  // database and passes it.
  access = AllowedAccess(*db, access);
  if ((access & kWriteRights) != 0 && db->readOnly()) return ERROR_ACCESS_DENIED;
  *result = Handles().Add(id, access);
  return ERROR_SUCCESS;
}

// Works in two phases. A plain walk comes first, so an existing key opens without taking the write
// lock, and also on a read-only database. Only when part of the path is missing does it start a
// write transaction and create the rest, all of it or nothing.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                     DWORD /*options*/, REGSAM access, void* /*security*/, PHKEY result,
                     LPDWORD disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Lease db;
  OpenKey parent;
  std::vector<std::string_view> parts;
  std::int64_t id = 0;
  LONG rc = ERROR_SUCCESS;
  {
    // The block ends the snapshot before the write transaction begins, because SQLite does not
    // nest transactions on one connection.
    ReadTransaction snapshot(*db);
    if (rc = Resolve(*db, key, parent); rc != ERROR_SUCCESS) return rc;
    if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;
    rc = Walk(*db, parent.id, parts, id);
  }
  if (rc == ERROR_SUCCESS) {
    access = AllowedAccess(*db, access);
    if ((access & kWriteRights) != 0 && db->readOnly()) return ERROR_ACCESS_DENIED;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    *result = Handles().Add(id, access);
    return ERROR_SUCCESS;
  }
  // Only a missing name leads on to creation. A deleted parent, a damaged database or a read error
  // goes back to the caller as it is.
  if (rc != ERROR_FILE_NOT_FOUND) return rc;
  // Creation is the one case that depends on the parent handle's rights; opening an existing key
  // above did not ask for them.
  if ((parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;

  // Walk again inside the write transaction: another writer may have made some of the path.
  WriteTransaction transaction(*db);
  if (rc = transaction.Begin(); rc != ERROR_SUCCESS) return rc;
  // The parent may have been deleted between the two transactions. Without this check the new keys
  // would hang below a row that is gone.
  if (rc = KeyExists(*db, parent.id); rc != ERROR_SUCCESS) return rc;
  id = parent.id;
  // Stays false when another writer completed the whole path in the meantime; the caller is then
  // told that the key was opened, not created.
  bool created = false;
  for (std::string_view part : parts) {
    std::int64_t child = 0;
    rc = FindChild(*db, id, part, child);
    if (rc == ERROR_FILE_NOT_FOUND) {
      StatementScope insert(db->Statement(Sql::kInsertKey));
      if (!insert) return ERROR_CANTWRITE;
      sqlite3_bind_int64(insert.get(), 1, id);
      // The name is stored twice: as the caller wrote it, for enumeration, and folded, for lookup.
      BindBytes(insert.get(), 2, part);
      BindBytes(insert.get(), 3, FoldName(part));
      if (rc = Run(insert.get()); rc != ERROR_SUCCESS) return rc;
      // The row id is kept per connection, so an insert through another connection cannot change
      // it. It becomes the parent of the next part: for "A\B" with neither there, A's new id is
      // bound as B's parent.
      child = sqlite3_last_insert_rowid(db->db());
      created = true;
    } else if (rc != ERROR_SUCCESS) {
      return rc;
    }
    id = child;
  }
  // The handle is added only after the commit, so no handle can refer to a row that was rolled
  // back.
  if (rc = transaction.Commit(); rc != ERROR_SUCCESS) return rc;
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = Handles().Add(id, AllowedAccess(*db, access));
  return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  // As on Windows: an existing key opens with whatever access the caller is allowed.
  return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
                         nullptr, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  // Closing a predefined key succeeds and changes nothing, as these have no entry in the table.
  if (Predefined(key)) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// A null name and an empty name both mean the key's default value. With no data buffer the call
// tells just the type and size, which lets a caller size its buffer first.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD /*reserved*/, LPDWORD type,
                      LPBYTE data, LPDWORD size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  Lease db;
  OpenKey open;
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;

  StatementScope query(db->Statement(Sql::kQueryValue));
  if (!query) return ERROR_CANTREAD;
  sqlite3_bind_int64(query.get(), 1, open.id);
  BindBytes(query.get(), 2, FoldName(valueName != nullptr ? valueName : ""));
  const int step = sqlite3_step(query.get());
  // No row means that either the value or the whole key is missing, and the two have different
  // codes.
  if (step == SQLITE_DONE) {
    LONG gone = KeyExists(*db, open.id);
    return gone == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : gone;
  }
  if (step != SQLITE_ROW) return DatabaseError(step, false);

  return CopyStoredValue(query.get(), 0, type, data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type,
                    const BYTE* data, DWORD size) {
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  Lease db;
  OpenKey open;
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & KEY_SET_VALUE) == 0 || db->readOnly()) return ERROR_ACCESS_DENIED;

  WriteTransaction transaction(*db);
  if (LONG rc = transaction.Begin(); rc != ERROR_SUCCESS) return rc;
  // Checked inside the transaction, so no other writer can delete the key between this check and
  // the write below.
  if (LONG rc = KeyExists(*db, open.id); rc != ERROR_SUCCESS) return rc;
  {
    // As when creating a key, the name is bound as written and again in its folded form.
    const std::string_view name = valueName != nullptr ? valueName : "";
    StatementScope set(db->Statement(Sql::kSetValue));
    if (!set) return ERROR_CANTWRITE;
    sqlite3_bind_int64(set.get(), 1, open.id);
    BindBytes(set.get(), 2, name);
    BindBytes(set.get(), 3, FoldName(name));
    sqlite3_bind_int64(set.get(), 4, type);
    // Stored byte for byte: no terminator is added to strings or checked for, so a query returns
    // exactly the size given here.
    BindBytes(set.get(), 5, std::string_view(reinterpret_cast<const char*>(data), size));
    if (LONG rc = Run(set.get()); rc != ERROR_SUCCESS) return rc;
  }
  return transaction.Commit();
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Lease db;
  OpenKey open;
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & KEY_SET_VALUE) == 0 || db->readOnly()) return ERROR_ACCESS_DENIED;

  WriteTransaction transaction(*db);
  if (LONG rc = transaction.Begin(); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = KeyExists(*db, open.id); rc != ERROR_SUCCESS) return rc;
  {
    StatementScope remove(db->Statement(Sql::kDeleteValue));
    if (!remove) return ERROR_CANTWRITE;
    sqlite3_bind_int64(remove.get(), 1, open.id);
    BindBytes(remove.get(), 2, FoldName(valueName != nullptr ? valueName : ""));
    if (LONG rc = Run(remove.get()); rc != ERROR_SUCCESS) return rc;
    // The count belongs to the delete just run, so it must be read before another write on this
    // connection. Returning here rolls back a transaction that changed nothing.
    if (sqlite3_changes(db->db()) == 0) return ERROR_FILE_NOT_FOUND;
  }
  return transaction.Commit();
}

namespace {

// The common part of the two key deletions: the handle may write, the path names a key
// below it, and `remove` runs on that key's row inside one write transaction. remove is
// told whether the path was empty (the handle's own key).
template <class Remove>
LONG DeleteKeyBelow(HKEY key, LPCSTR subKey, Remove remove) {
  Lease db;
  OpenKey open;
  // Any one write right is accepted, so a handle opened with KEY_SET_VALUE alone may delete as
  // well.
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & kWriteRights) == 0 || db->readOnly()) return ERROR_ACCESS_DENIED;
  std::vector<std::string_view> parts;
  if (!SplitPath(subKey, parts)) return ERROR_INVALID_PARAMETER;

  WriteTransaction transaction(*db);
  if (LONG rc = transaction.Begin(); rc != ERROR_SUCCESS) return rc;
  std::int64_t id = 0;
  // Walking inside the write transaction makes sure the row found is still there when remove runs.
  if (LONG rc = Walk(*db, open.id, parts, id); rc != ERROR_SUCCESS) return rc;
  // If remove fails, the return skips the commit and whatever it had already deleted comes back.
  if (LONG rc = remove(*db, id, parts.empty()); rc != ERROR_SUCCESS) return rc;
  return transaction.Commit();
}

}  // namespace

// Deletes a key that has no subkeys, together with its values. A null path is refused, but an
// empty one names the handle's own key.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
  return DeleteKeyBelow(key, subKey, [](Connection& db, std::int64_t id, bool) -> LONG {
    if (IsProtectedRow(db, id)) return ERROR_ACCESS_DENIED;
    StatementScope children(db.Statement(Sql::kHasChildren));
    if (!children) return ERROR_CANTWRITE;
    sqlite3_bind_int64(children.get(), 1, id);
    const int rc = sqlite3_step(children.get());
    // A single row is enough to know that there are subkeys; the key is then left alone.
    if (rc == SQLITE_ROW) return ERROR_ACCESS_DENIED;
    if (rc != SQLITE_DONE) return DatabaseError(rc, true);
    return DeleteOne(db, id);
  });
}

// Empties the key and, when the path named one, deletes it too. With a null or empty path the
// handle's key survives without its values and subkeys, and so does a root or the classes key
// however it was reached.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  return DeleteKeyBelow(key, subKey, [](Connection& db, std::int64_t id, bool itself) -> LONG {
    if (LONG rc = DeleteBelow(db, id); rc != ERROR_SUCCESS) return rc;
    if (!itself && !IsProtectedRow(db, id)) return DeleteOne(db, id);
    // The key itself stays; only its values go with its subkeys.
    StatementScope values(db.Statement(Sql::kDeleteKeyValues));
    if (!values) return ERROR_CANTWRITE;
    sqlite3_bind_int64(values.get(), 1, id);
    return Run(values.get());
  });
}

// Nothing is remembered between calls: each one runs the statement anew for its index, so a caller
// counts up from 0 until ERROR_NO_MORE_ITEMS.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD /*reserved*/,
                   LPSTR keyClass, LPDWORD classSize, void* lastWriteTime) {
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  Lease db;
  OpenKey open;
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;

  StatementScope enumerate(db->Statement(Sql::kEnumKey));
  if (!enumerate) return ERROR_CANTREAD;
  if (LONG rc = StepToEnumeratedRow(*db, enumerate.get(), open.id, index); rc != ERROR_SUCCESS) return rc;
  if (LONG rc = CopyEnumeratedName(ColumnBytes(enumerate.get(), 0), name, nameSize); rc != ERROR_SUCCESS) return rc;
  ClearClass(keyClass, classSize);
  ClearWriteTime(lastWriteTime);
  return ERROR_SUCCESS;
}

// On success *valueNameSize holds the length of the name, so a caller must set it back to its
// buffer size before asking for the next index. After "Run" it is 3, too little to receive "Run"
// again.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                   LPDWORD /*reserved*/, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (valueName == nullptr || valueNameSize == nullptr) return ERROR_INVALID_PARAMETER;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  Lease db;
  OpenKey open;
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;

  StatementScope enumerate(db->Statement(Sql::kEnumValue));
  if (!enumerate) return ERROR_CANTREAD;
  if (LONG rc = StepToEnumeratedRow(*db, enumerate.get(), open.id, index); rc != ERROR_SUCCESS) return rc;
  // The name goes first: if it does not fit, type and data stay untouched. If only the data does
  // not fit, the name has already been delivered along with ERROR_MORE_DATA.
  if (LONG rc = CopyEnumeratedName(ColumnBytes(enumerate.get(), 0), valueName, valueNameSize); rc != ERROR_SUCCESS) {
    return rc;
  }
  return CopyStoredValue(enumerate.get(), 1, type, data, dataSize);
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD /*reserved*/,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                      void* lastWriteTime) {
  Lease db;
  // Holds one snapshot over the whole call, so the counts of subkeys and of values describe the
  // same moment. Declared after the lease, it also ends before the connection is given back.
  ReadTransaction snapshot(*db);
  OpenKey open;
  if (LONG rc = Resolve(*db, key, open); rc != ERROR_SUCCESS) return rc;
  if ((open.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (LONG rc = KeyExists(*db, open.id); rc != ERROR_SUCCESS) return rc;

  {
    StatementScope keys(db->Statement(Sql::kInfoKeys));
    if (!keys) return ERROR_CANTREAD;
    sqlite3_bind_int64(keys.get(), 1, open.id);
    const int rc = sqlite3_step(keys.get());
    // One row is expected even for a key without subkeys, so SQLITE_DONE counts as an error here,
    // unlike in the lookups.
    if (rc != SQLITE_ROW) return DatabaseError(rc, false);
    if (subKeys != nullptr) *subKeys = static_cast<DWORD>(sqlite3_column_int64(keys.get(), 0));
    if (maxSubKeyLen != nullptr) {
      *maxSubKeyLen = static_cast<DWORD>(sqlite3_column_int64(keys.get(), 1));
    }
  }
  {
    StatementScope vals(db->Statement(Sql::kInfoValues));
    if (!vals) return ERROR_CANTREAD;
    sqlite3_bind_int64(vals.get(), 1, open.id);
    const int rc = sqlite3_step(vals.get());
    if (rc != SQLITE_ROW) return DatabaseError(rc, false);
    if (values != nullptr) *values = static_cast<DWORD>(sqlite3_column_int64(vals.get(), 0));
    if (maxValueNameLen != nullptr) {
      *maxValueNameLen = static_cast<DWORD>(sqlite3_column_int64(vals.get(), 1));
    }
    if (maxValueLen != nullptr) {
      *maxValueLen = static_cast<DWORD>(sqlite3_column_int64(vals.get(), 2));
    }
  }
  ClearClass(keyClass, classSize);
  // Classes and security descriptors are not stored, so their sizes are reported as 0.
  if (maxClassLen != nullptr) *maxClassLen = 0;
  if (securityDescriptor != nullptr) *securityDescriptor = 0;
  ClearWriteTime(lastWriteTime);
  return ERROR_SUCCESS;
}
