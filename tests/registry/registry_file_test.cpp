// The database file under the registry, as an administrator or an accident may leave it:
// readable but not writable without its -wal/-shm side files, replaced or deleted while a
// process has it open, not a database at all, or damaged. Children of this test program
// (SENTREL_REGFILE_CHILD) are the other processes.
#include "platform/notices.h"
#include "registry_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChildRole = "SENTREL_REGFILE_CHILD";
constexpr const char* kFilesKey = "SOFTWARE\\Files";
constexpr uid_t kNobody = 65534;

// Child roles: "write NAME TEXT" stores NAME = TEXT in SOFTWARE\Files; "fill COUNT" stores
// COUNT values of 200 bytes there; "expect NAME TEXT" exits 0 when NAME holds TEXT, else
// 10 + the failing call's error (capped). "nobody" before a role drops root first.
int RunChild(std::string role) {
  std::istringstream words(role);
  std::string verb;
  words >> verb;
  if (verb == "nobody") {
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 2;
    words >> verb;
  }
  std::string name;
  std::string text;
  words >> name >> text;
  if (verb == "write" || verb == "fill") {
    UniqueHkey key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kFilesKey, key.put()) != ERROR_SUCCESS) return 3;
    const int count = verb == "fill" ? std::atoi(name.c_str()) : 1;
    for (int i = 0; i < count; ++i) {
      const std::string valueName = verb == "fill" ? "v" + std::to_string(i) : name;
      const std::string data = verb == "fill" ? std::string(200, 'x') : text;
      if (RegSetValueExA(key.get(), valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>(data.size() + 1)) != ERROR_SUCCESS) {
        return 4;
      }
    }
    // Its connections closed, as a tool that ends does: the log is folded into the file.
    sentrel::platform::UseRegistryDatabase(nullptr);
    return 0;
  }
  if (verb == "expect") {
    UniqueHkey key;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFilesKey, 0, KEY_READ, key.put());
    if (rc != ERROR_SUCCESS) return 10 + static_cast<int>(rc % 200);
    char data[256] = {};
    DWORD size = sizeof data - 1;
    rc = RegQueryValueExA(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(data), &size);
    if (rc != ERROR_SUCCESS) return 10 + static_cast<int>(rc % 200);
    return text == data ? 0 : 5;
  }
  return 2;
}

const bool kIsChild = [] {
  const char* role = std::getenv(kChildRole);
  if (role == nullptr) return false;
  std::_Exit(RunChild(role));
}();

// Runs a child on the database at registryPath (or this test's) and gives its exit status.
int RunChildOn(const std::string& role, const std::string& registryPath = "") {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildRole, role.c_str(), 1);
    if (!registryPath.empty()) ::setenv("SENTREL_REGISTRY", registryPath.c_str(), 1);
    ::execl("/proc/self/exe", "registry-file-child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string>& Notices() {
  static std::vector<std::string> notices;
  return notices;
}

class RegistryFileTest : public RegistryTest {
 protected:
  RegistryFileTest() {
    Notices().clear();
    sentrel::platform::SetNoticeSink([](const char* text) { Notices().emplace_back(text); });
  }
  ~RegistryFileTest() override {
    sentrel::platform::SetNoticeSink(nullptr);
    // Writable again, so the temporary directory can go.
    ::chmod(registry_.directory().c_str(), 0700);
    ::chmod(registry_.path().c_str(), 0600);
  }

  std::string ValueOf(const char* name, LONG* rc) {
    UniqueHkey key;
    *rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kFilesKey, 0, KEY_READ, key.put());
    if (*rc != ERROR_SUCCESS) return {};
    return Bytes(key.get(), name, rc);
  }

  void Write(const char* name, const std::string& text) {
    UniqueHkey key = Create(HKEY_LOCAL_MACHINE, kFilesKey);
    ASSERT_EQ(SetText(key.get(), name, text), ERROR_SUCCESS);
  }
};

TEST_F(RegistryFileTest, AFileThisProcessMayNotWriteIsReadWithoutItsSideFiles) {
  ASSERT_EQ(RunChildOn("write v kept"), 0);
  // The writer has closed its connection: the log and the shared-memory file are gone.
  ASSERT_FALSE(fs::exists(registry_.path() + "-wal"));
  ASSERT_FALSE(fs::exists(registry_.path() + "-shm"));
  // Neither the file nor its directory may be written: the side files cannot be made.
  ASSERT_EQ(::chmod(registry_.path().c_str(), 0444), 0);
  ASSERT_EQ(::chmod(registry_.directory().c_str(), 0555), 0);
  EXPECT_EQ(RunChildOn("nobody expect v kept"), 0);
  EXPECT_FALSE(fs::exists(registry_.path() + "-shm"));
}

TEST_F(RegistryFileTest, AFileReplacedWhileOpenIsNoticedAndOpenedAgain) {
  Write("v", "old");
  LONG rc = 0;
  ASSERT_EQ(ValueOf("v", &rc), std::string("old", 4));
  // Settings restored into a new file, put in place the way an administrator does it.
  const std::string restored = registry_.directory() + "/restored.db";
  ASSERT_EQ(RunChildOn("write v restored", restored), 0);
  ASSERT_EQ(::rename(restored.c_str(), registry_.path().c_str()), 0);

  EXPECT_EQ(ValueOf("v", &rc), std::string("restored", 9));
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0], "The registry database " + registry_.path() +
                              " was replaced by another file; it is opened again.");
  // What this process writes now lands in the file at the path, where others read it.
  Write("mine", "1");
  EXPECT_EQ(RunChildOn("expect mine 1"), 0);
  EXPECT_EQ(RunChildOn("expect v restored"), 0);
}

TEST_F(RegistryFileTest, AFileDeletedWhileOpenIsNoticedAndMadeAgain) {
  Write("v", "old");
  LONG rc = 0;
  ASSERT_EQ(ValueOf("v", &rc), std::string("old", 4));
  ASSERT_EQ(::unlink(registry_.path().c_str()), 0);

  ValueOf("v", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0], "The registry database " + registry_.path() + " was deleted; it is opened again.");
  Write("mine", "1");
  EXPECT_TRUE(fs::exists(registry_.path()));
  EXPECT_EQ(RunChildOn("expect mine 1"), 0);
  EXPECT_EQ(Notices().size(), 1u);
}

// A file that is no registry database, or one whose structure is damaged, answers with the
// system's codes for a damaged hive, is told once, and is never written to.
struct DamageCase {
  const char* name;
  bool truncate;  // cut a real database short; else overwrite it with text
  LONG expected;
};

void PrintTo(const DamageCase& row, std::ostream* out) { *out << row.name; }

class DamagedFileTest : public RegistryFileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedFileTest, IsReportedAsDamagedAndLeftAsItIs) {
  ASSERT_EQ(RunChildOn("fill 200"), 0);
  if (GetParam().truncate) {
    ASSERT_EQ(::truncate(registry_.path().c_str(), static_cast<off_t>(fs::file_size(registry_.path()) / 2)), 0);
  } else {
    std::ofstream(registry_.path(), std::ios::binary | std::ios::trunc) << std::string(8192, 'g');
  }
  const std::string before = FileBytes(registry_.path());

  LONG rc = 0;
  ValueOf("v1", &rc);
  EXPECT_EQ(rc, GetParam().expected);
  UniqueHkey key;
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", key.put()), GetParam().expected);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, key.put()), GetParam().expected);
  EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "x", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2),
            GetParam().expected);
  EXPECT_EQ(RunChildOn("expect v1 x"), 10 + GetParam().expected % 200);

  EXPECT_EQ(FileBytes(registry_.path()), before);
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_NE(Notices()[0].find(registry_.path()), std::string::npos);
  EXPECT_NE(Notices()[0].find("(error " + std::to_string(GetParam().expected) + ")"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedFileTest,
                         ::testing::Values(DamageCase{"NotADatabase", false, ERROR_BADDB},
                                           DamageCase{"CutShort", true, ERROR_REGISTRY_CORRUPT}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::testing
