// scripts/install-deps with dpkg-query and apt-get stood in for on PATH: which packages
// count as missing by dpkg's status, and that apt-get is asked to wait for the lock.
#include "live_receiver.h"

namespace sentrel::operations {
namespace {

struct StatusRow {
  const char* name;
  const char* status;  // what dpkg-query says of the package
  bool missing;
};

void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

class InstallDeps : public ::testing::TestWithParam<StatusRow> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sentrel-install-deps-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "bin");
    // Every package is installed but prometheus, which has the row's status.
    Script("dpkg-query", "for p; do :; done\n"
                         "if [ \"$p\" = prometheus ]; then printf %s " + Quoted(GetParam().status) + "; "
                         "else printf 'install ok installed'; fi\n");
    // Each call appends its arguments as one line, so the log keeps both the calls and their
    // order.
    Script("apt-get", "echo \"$*\" >> " + Quoted((dir_ / "apt.log").string()) + "\n");
    // Answers 0, the user id of root, whoever runs the test.
    Script("id", "echo 0\n");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // The temporary stream is closed at the end of its statement, so the script is fully written
  // before it is made executable.
  void Script(const std::string& name, const std::string& body) {
    std::ofstream(dir_ / "bin" / name) << "#!/bin/sh\n" << body;
    fs::permissions(dir_ / "bin" / name, fs::perms::owner_all);
  }
  fs::path dir_;
};

TEST_P(InstallDeps, CountsOnlyAWholeInstallAsInstalledAndWaitsForTheLock) {
  // The scratch bin directory comes first on PATH so its commands win, while the rest of PATH
  // still supplies the ordinary tools.
  const int status = Shell("PATH=" + Quoted((dir_ / "bin").string()) + ":\"$PATH\" bash " +
                           Quoted(std::string(SENTREL_TEST_SOURCE_DIR) + "/scripts/install-deps") + " > " +
                           Quoted((dir_ / "out").string()) + " 2>&1");
  EXPECT_EQ(status, 0) << ReadFile(dir_ / "out");
  // If apt-get was never called there is no log, and ReadFile then gives an empty string.
  const std::string apt = ReadFile(dir_ / "apt.log");
  if (!GetParam().missing) {
    EXPECT_EQ(apt, "");
    return;
  }
  EXPECT_EQ(apt, "-o DPkg::Lock::Timeout=600 update -qq\n"
                 "-o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends prometheus\n");
}

// Only the exact text "install ok installed" expects no apt-get call; the empty status stands for
// dpkg-query printing nothing about the package.
INSTANTIATE_TEST_SUITE_P(
    DpkgStatus, InstallDeps,
    ::testing::Values(StatusRow{"Installed", "install ok installed", false},
                      StatusRow{"HalfInstalled", "install ok half-installed", true},
                      StatusRow{"Unpacked", "install ok unpacked", true},
                      StatusRow{"HalfConfigured", "install ok half-configured", true},
                      StatusRow{"RemovedKeepingConfig", "deinstall ok config-files", true},
                      StatusRow{"Unknown", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::operations
