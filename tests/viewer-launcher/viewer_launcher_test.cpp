// The viewer launcher with a real registry, the real Java viewer and a fake JRE installer.
#include "viewer/viewer_launcher.h"

#include "viewer-launcher/viewer_fixture.h"

#include <gtest/gtest.h>

#include <ostream>

namespace sentrel::testing {
namespace {

// The caption expected on the launcher's message boxes, both the failure texts and the install
// question.
constexpr const char* kCaption = "QRXSentrelManager";
// Root of the before and after dumps, which show that a launch leaves the Java keys as it found
// them.
constexpr const char* kJavaSoft = "SOFTWARE\\JavaSoft";
constexpr const char* kJreVersions = "SOFTWARE\\JavaSoft\\Java Runtime Environment";

// The lines are matched as one block, so the words must come in this order with nothing between
// them. A class path split at a space, for example, would show up as an extra argv line and break
// the match.
std::string ExpectedArgv(const std::string& vm, const std::string& classPath) {
  return "argv=" + vm + "\nargv=-classpath\nargv=" + classPath + "\nargv=SentrelViewer\n";
}

using ViewerLauncherTest = ViewerFixture;

// The simplest launch: the settings already name the Java program and a complete class path, so
// nothing has to be looked up or asked.
TEST_F(ViewerLauncherTest, StartsTheViewerInTheInstallationDirectoryWithTheExactCommandLine) {
  PromptRecorder prompts;
  ConfigureViewer();
  SetSetting(kValueJavaVM, WindowsPath(jre_ / "bin" / "javaw"));
  const std::string javaSoftBefore = DumpTree(kJavaSoft);

  EXPECT_TRUE(ViewerLauncher().LaunchViewer(true));

  // The viewer is a separate process that reports through a file, so the result has to be waited
  // for after LaunchViewer has returned.
  const std::string report = ViewerReport();
  // The setting holds a path with a drive letter and backslashes, but the process must be started
  // with the native path, so the two forms differ here.
  EXPECT_NE(report.find(ExpectedArgv((jre_ / "bin" / "javaw").string(), ViewerClasses().string())), std::string::npos)
      << report;
  EXPECT_NE(report.find("cwd=" + home_.string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("args=0\n"), std::string::npos) << report;
  EXPECT_TRUE(prompts.prompts().empty());
  // Without "$JRE" nothing of the Java installation is read or written back.
  EXPECT_EQ(DumpTree(kJavaSoft), javaSoftBefore);
  EXPECT_EQ(Setting(kValueClassPath), ViewerClasses().string());
  EXPECT_EQ(Setting(kValueJavaVM), WindowsPath(jre_ / "bin" / "javaw"));
}

// Covers the fallback when no Java program is configured, together with the drive handling around
// the launch.
TEST_F(ViewerLauncherTest, WithoutJavaVmTheCommandIsJavawFromThePath) {
  PromptRecorder prompts;
  ConfigureViewer();
  // A lower-case drive letter names the same installation directory.
  std::string home = WindowsPath(home_);
  home[0] = 'c';
  SetSetting(kValueSentrelHome, home);
  ASSERT_EQ(sentrel::platform::ChangeDrive(4), 0);  // D: until the launch makes C: current
  // Taken after the change to D:, so it differs from the fixture's driveBefore_, which holds the
  // drive from before the test.
  const int driveBefore = sentrel::platform::CurrentDrive();

  EXPECT_TRUE(ViewerLauncher().LaunchViewer(true));

  const std::string report = ViewerReport();
  EXPECT_NE(report.find(ExpectedArgv("javaw", ViewerClasses().string())), std::string::npos) << report;
  EXPECT_NE(report.find("cwd=" + home_.string() + "\n"), std::string::npos) << report;
  // The launch needs C: for the installation directory but must put back the drive it found, here
  // D:.
  EXPECT_EQ(sentrel::platform::CurrentDrive(), driveBefore);
  // TearDown compares the drive with the one from SetUp, so the test has to undo its own change.
  sentrel::platform::ChangeDrive(driveBefore_);
  // The fallback to "javaw" is used for this launch alone and is not stored as a setting.
  EXPECT_EQ(Setting(kValueJavaVM), "<missing>");
}

// One layout of the JavaSoft keys in which the launcher must find the usable JRE. Homes other than
// "<jre>" are decoys; picking one would give a wrong class path.
struct JreRow {
  const char* name;
  // Keys below SOFTWARE\JavaSoft with a JavaHome; "<jre>" stands for the usable JRE tree.
  std::vector<std::pair<std::string, std::string>> javaHomes;
  // Keys created without a JavaHome.
  std::vector<std::string> emptyKeys;
};

void PrintTo(const JreRow& row, std::ostream* out) { *out << row.name; }

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class JreCompletionTest : public ViewerFixture, public ::testing::WithParamInterface<JreRow> {};

TEST_P(JreCompletionTest, CompletesTheClassPathWritesBothSettingsBackAndLeavesJavaSoftAlone) {
  PromptRecorder prompts;
  SetSetting(kValueSentrelHome, WindowsPath(home_));
  // The version selects the subkey to look for, so a JRE registered under 1.7 does not count.
  SetSetting(kValueJRE, "1.8");
  SetSetting(kValueJavaVM, "javaw");
  // The second "$JRE" stays as it is.
  SetSetting(kValueClassPath, ViewerClasses().string() + ":$JRE\\rt.jar;$JRE");
  // The JRE tree gets its path in SetUp, after the rows were built, so the placeholder can be
  // replaced only here.
  for (const auto& [key, home] : GetParam().javaHomes) {
    SetRegistryText(std::string(kJavaSoft) + "\\" + key, "JavaHome", home == "<jre>" ? WindowsPath(jre_) : home);
  }
  for (const std::string& key : GetParam().emptyKeys) {
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, (std::string(kJavaSoft) + "\\" + key).c_str(), &created),
              ERROR_SUCCESS);
    RegCloseKey(created);
  }
  // Taken once the row's keys exist, so that a later difference can come only from the launch.
  const std::string javaSoftBefore = DumpTree(kJavaSoft);

  EXPECT_TRUE(ViewerLauncher().LaunchViewer(true));

  // The first "$JRE" becomes the Java home plus "\lib": with a home of C:\x\jre,
  // "$JRE\rt.jar;$JRE" turns into "C:\x\jre\lib\rt.jar;$JRE".
  const std::string classPath = ViewerClasses().string() + ":" + WindowsPath(jre_) + "\\lib\\rt.jar;$JRE";
  EXPECT_EQ(Setting(kValueClassPath), classPath);
  // The configured "javaw" is replaced by the full path inside the JRE that was found, so program
  // and libraries belong together.
  EXPECT_EQ(Setting(kValueJavaVM), WindowsPath(jre_) + "\\bin\\javaw");
  const std::string report = ViewerReport();
  EXPECT_NE(report.find(ExpectedArgv((jre_ / "bin" / "javaw").string(), classPath)), std::string::npos) << report;
  EXPECT_EQ(DumpTree(kJavaSoft), javaSoftBefore);
  EXPECT_TRUE(prompts.prompts().empty());
}

// The key under Java Runtime Environment is preferred, even over a later product with the same
// version. If it is missing or has no JavaHome, the other products are searched and the last one
// enumerated with a JavaHome wins: Zeta in the third row. In the fourth row Zeta has the version
// key but no JavaHome, so Java Plug-in is taken.
INSTANTIATE_TEST_SUITE_P(
    Rows, JreCompletionTest,
    ::testing::Values(
        JreRow{"UnderTheJreVersionKey",
               {{"Java Runtime Environment\\1.8", "<jre>"}, {"Zeta\\1.8", "C:\\not\\this\\one"}},
               {}},
        JreRow{"UnderAnotherProductWhenTheVersionKeyIsMissing",
               {{"Java Runtime Environment\\1.7", "C:\\older"}, {"Java Development Kit\\1.8", "<jre>"}},
               {}},
        JreRow{"HighestEnumerationIndexWins",
               {{"Alpha\\1.8", "C:\\alpha"}, {"Java Development Kit\\1.8", "C:\\jdk"}, {"Zeta\\1.8", "<jre>"}},
               {}},
        JreRow{"VersionKeyWithoutJavaHomeFallsBack",
               {{"Java Plug-in\\1.8", "<jre>"}},
               {"Java Runtime Environment\\1.8", "Zeta\\1.8"}}),
    [](const ::testing::TestParamInfo<JreRow>& info) { return std::string(info.param.name); });

// The settings to write before the launch; one that is not listed stays missing. "<home>" and
// "<classes>" stand for paths known only at run time.
struct FailureRow {
  const char* name;
  std::vector<std::pair<const char*, std::string>> settings;
  const char* text;
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class LaunchFailureTest : public ViewerFixture, public ::testing::WithParamInterface<FailureRow> {};

// The responder answers OK, yet the launch must still fail, since these boxes only inform.
TEST_P(LaunchFailureTest, ShowsItsMessageAndStartsNothing) {
  PromptRecorder prompts(IDOK);
  for (const auto& [name, text] : GetParam().settings) {
    SetSetting(name, text == "<home>" ? WindowsPath(home_) : text == "<classes>" ? ViewerClasses().string() : text);
  }
  EXPECT_FALSE(ViewerLauncher().LaunchViewer(true));
  const auto shown = prompts.prompts();
  // Stops the test here if the count is wrong, because the lines below read the first element.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, GetParam().text);
  EXPECT_EQ(shown[0].caption, kCaption);
  EXPECT_EQ(shown[0].type, MB_OK);
  // That nothing starts can only be observed for a limited time, here 300 ms.
  EXPECT_FALSE(WaitForFile(viewerOut_, std::chrono::milliseconds(300)));
}

// An empty setting must behave like a missing one. The installation directory rows supply a valid
// class path and the class path rows a valid directory, so each message has a single cause.
INSTANTIATE_TEST_SUITE_P(
    Rows, LaunchFailureTest,
    ::testing::Values(
        FailureRow{"HomeMissing", {{kValueClassPath, "<classes>"}}, "Failed to find installation of the Brennick Tarrowline."},
        FailureRow{"HomeEmpty", {{kValueSentrelHome, ""}, {kValueClassPath, "<classes>"}},
                   "Failed to find installation of the Brennick Tarrowline."},
        FailureRow{"ClassPathMissing", {{kValueSentrelHome, "<home>"}},
                   "Java Runtime Environment and Java Help paths are not found in the registry."},
        FailureRow{"ClassPathEmpty", {{kValueSentrelHome, "<home>"}, {kValueClassPath, ""}},
                   "Java Runtime Environment and Java Help paths are not found in the registry."}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// No JRE registered; the fake installer, as JREPackage in the installation directory,
// registers one when told to.
class JreInstallTest : public ViewerFixture {
 protected:
  // The base must run first because it creates the directories and the registry that the steps
  // below fill.
  void SetUp() override {
    ViewerFixture::SetUp();
    const char* source = std::getenv("SENTREL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    // JREPackage holds a bare file name that is resolved against the installation directory, so
    // the script must lie there.
    fs::copy_file(fs::path(source) / "tests/java/fake-jre-installer.sh", home_ / "jre-setup.sh");
    mark_ = root_ / "installer-ran.txt";
    ::setenv("SENTREL_TEST_INSTALLER_MARK", mark_.c_str(), 1);
    ::setenv("SENTREL_TEST_INSTALLER_SECONDS", "0.6", 1);
    // sentrel-reg, for the installer, is built beside this test program.
    const fs::path binaries = fs::read_symlink("/proc/self/exe").parent_path();
    ::setenv("PATH", (binaries.string() + ":" + std::getenv("PATH")).c_str(), 1);
    SetSetting(kValueSentrelHome, WindowsPath(home_));
    SetSetting(kValueJREPackage, "jre-setup.sh");
    SetSetting(kValueJRE, "1.8");
    // The "$JRE" in the class path is what makes the launcher look for a JRE, and with none
    // registered it leads to the install question.
    SetSetting(kValueClassPath, ViewerClasses().string() + ":$JRE");
  }
  void TearDown() override {
    ::unsetenv("SENTREL_TEST_INSTALLER_MARK");
    ::unsetenv("SENTREL_TEST_INSTALLER_SECONDS");
    ::unsetenv("SENTREL_TEST_INSTALLER_JAVA_HOME");
    // Puts back the PATH saved before either test directory was put in front, so the entry added
    // in this class's SetUp goes as well.
    ViewerFixture::TearDown();
  }
  // The expected question, with the "$JRE" of the stored text replaced by the installer's full
  // path in Windows form.
  std::string Question() const {
    return "Could not find the Java Runtime Environment.\nIt can be installed from " + WindowsPath(home_) +
           "\\jre-setup.sh.\nDo you want to install it now?";
  }
  // Written by the fake installer; its existence shows that the installer was started.
  fs::path mark_;
};

// With false, a missing JRE is reported by the return value alone; the responder would say OK, so
// a question asked by mistake would also run the installer.
TEST_F(JreInstallTest, WithoutPromptingNoJreFailsSilently) {
  PromptRecorder prompts(IDOK);
  EXPECT_FALSE(ViewerLauncher(50).LaunchViewer(false));
  EXPECT_TRUE(prompts.prompts().empty());
  EXPECT_FALSE(fs::exists(mark_));
}

TEST_F(JreInstallTest, CancelAsksOnceAndDoesNothing) {
  PromptRecorder prompts(IDCANCEL);
  EXPECT_FALSE(ViewerLauncher(50).LaunchViewer(true));
  const auto shown = prompts.prompts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, Question());
  EXPECT_EQ(shown[0].caption, kCaption);
  EXPECT_EQ(shown[0].type, MB_OKCANCEL | MB_ICONQUESTION);
  // Waits longer than the installer's 0.6 seconds, so a start in the background would be noticed
  // too.
  EXPECT_FALSE(WaitForFile(mark_, std::chrono::milliseconds(1000)));
  EXPECT_EQ(Setting(kValueClassPath), ViewerClasses().string() + ":$JRE");
}

// Follows the whole path: question, installer, a second search that finds the new JRE, then the
// viewer.
TEST_F(JreInstallTest, OkRunsTheInstallerWaitsForItAndLaunchesOnceMore) {
  PromptRecorder prompts(IDOK);
  ::setenv("SENTREL_TEST_INSTALLER_JAVA_HOME", WindowsPath(jre_).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(ViewerLauncher(50).LaunchViewer(true));
  // The launch returned only after the installer had run its 0.6 seconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  EXPECT_EQ(ReadFile(mark_), "ran\n");
  ASSERT_EQ(prompts.prompts().size(), 1u);
  // Here "$JRE" ends the class path, so the completed text ends in "\lib".
  const std::string classPath = ViewerClasses().string() + ":" + WindowsPath(jre_) + "\\lib";
  EXPECT_EQ(Setting(kValueClassPath), classPath);
  const std::string report = ViewerReport();
  EXPECT_NE(report.find(ExpectedArgv((jre_ / "bin" / "javaw").string(), classPath)), std::string::npos) << report;
}

// After the installer has run, the launch is tried once more without prompting; otherwise an
// installer that registers nothing would lead to the same question again and again.
TEST_F(JreInstallTest, OkWithAnInstallerThatInstallsNothingFailsWithoutAskingAgain) {
  PromptRecorder prompts(IDOK);
  EXPECT_FALSE(ViewerLauncher(50).LaunchViewer(true));
  EXPECT_EQ(ReadFile(mark_), "ran\n");
  EXPECT_EQ(prompts.prompts().size(), 1u);
}

TEST_F(JreInstallTest, OkWithoutAnInstallerPackageShowsAnEmptyPathAndStartsNothing) {
  PromptRecorder prompts(IDOK);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, &key), ERROR_SUCCESS);
  // SetUp stored a package name, so this case has to remove it again.
  RegDeleteValueA(key, kValueJREPackage);
  RegCloseKey(key);
  EXPECT_FALSE(ViewerLauncher(50).LaunchViewer(true));
  const auto shown = prompts.prompts();
  ASSERT_EQ(shown.size(), 1u);
  // Without a package the whole path is left empty; the installation directory alone must not
  // appear in its place.
  EXPECT_EQ(shown[0].text,
            "Could not find the Java Runtime Environment.\nIt can be installed from .\nDo you want to install it now?");
}

// Text that is too long must stop the launch, not be cut, since a shortened class path or command
// would start something else.
TEST_F(ViewerLauncherTest, TextsThatWouldNotFitTheirBuffersStartNothing) {
  PromptRecorder prompts(IDOK);
  SetSetting(kValueSentrelHome, WindowsPath(home_));
  SetSetting(kValueJRE, "1.8");
  SetRegistryText(std::string(kJreVersions) + "\\1.8", "JavaHome", WindowsPath(jre_) + std::string(300, 'j'));
  // 300 + 300 characters: stored whole, but completed they exceed 511.
  const std::string classPath = std::string(300, 'c') + "$JRE";
  SetSetting(kValueClassPath, classPath);
  EXPECT_FALSE(ViewerLauncher().LaunchViewer(true));
  // Both settings stay as they were, so a completion that fails leaves no half-written result.
  EXPECT_EQ(Setting(kValueClassPath), classPath);
  EXPECT_EQ(Setting(kValueJavaVM), "<missing>");

  // A command line over 511 characters, from settings that fit their buffers.
  SetSetting(kValueClassPath, ViewerClasses().string() + ":" + std::string(400, 'x'));
  // The trailing spaces add length without naming another program. 400 and 100 characters plus
  // "-classpath" and "SentrelViewer" already make 523, before the paths are counted.
  SetSetting(kValueJavaVM, WindowsPath(jre_ / "bin" / "javaw") + std::string(100, ' '));
  EXPECT_FALSE(ViewerLauncher().LaunchViewer(true));
  // One wait covers both attempts, as either would write the same report file.
  EXPECT_FALSE(WaitForFile(viewerOut_, std::chrono::milliseconds(1500)));
  EXPECT_TRUE(prompts.prompts().empty());
}

}  // namespace
}  // namespace sentrel::testing
