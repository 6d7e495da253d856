// The README's deployment steps, run as written (bash, in the README's order) against the
// build: register and configure, run without systemd, send the sample trap, list it, stop
// the receiver. In the test's network namespace, as root there, with a scratch registry;
// `sudo` runs its command as it is, and the unit file and bus policy go to scratch folders.
#include "live_receiver.h"

#include <regex>
#include <sstream>

namespace sentrel::operations {
namespace {

// The first ```sh block after marker in text; empty when there is none.
std::string ShellBlockAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = text.find("```sh\n", at);
  if (start == std::string::npos) return {};
  const size_t end = text.find("\n```", start + 6);
  return end == std::string::npos ? std::string() : text.substr(start + 6, end - start - 6 + 1);
}

class ReadmeDeployment : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sentrel-readme-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(ReadmeDeployment, StepsRunAsWrittenAndAnAlertReachesTheJournalAndTheConsole) {
  const std::string readme = ReadFile(std::string(SENTREL_TEST_SOURCE_DIR) + "/README.md");
  const std::string configure = ShellBlockAfter(readme, "<!-- deployment: register and configure -->");
  const std::string run = ShellBlockAfter(readme, "<!-- deployment: run without systemd -->");
  const std::string stop = ShellBlockAfter(readme, "End it by its process id");
  ASSERT_FALSE(configure.empty());
  ASSERT_FALSE(run.empty());
  ASSERT_NE(stop.find("kill"), std::string::npos) << stop;

  // A checkout whose build/ is this build (the sanitizer builds live in other folders).
  const fs::path checkout = dir_ / "checkout";
  fs::create_directories(checkout);
  fs::create_symlink(fs::path(kBin).parent_path(), checkout / "build");
  for (const char* folder : {"units", "policy"}) fs::create_directories(dir_ / folder);
  std::ofstream(dir_ / "steps.sh") << "sudo() { \"$@\"; }\n"
                                   << "export SENTREL_REGISTRY=" << Quoted((dir_ / "registry.db").string()) << "\n"
                                   << "export SENTREL_SYSTEMD_UNIT_DIR=" << Quoted((dir_ / "units").string()) << "\n"
                                   << "export SENTREL_DBUS_POLICY_DIR=" << Quoted((dir_ / "policy").string()) << "\n"
                                   << "unset DBUS_SESSION_BUS_ADDRESS\n"
                                   << "cd " << Quoted(checkout.string()) << "\n"
                                   << configure << run << stop << "sleep 1\n";
  const fs::path out = dir_ / "steps.out";
  const int status = Shell("bash " + Quoted((dir_ / "steps.sh").string()) + " > " + Quoted(out.string()) + " 2>&1");
  const std::string said = WaitForText(out, "the receiver left the bus", std::chrono::seconds(5));
  EXPECT_EQ(status, 0) << said;

  EXPECT_NE(said.find("DllRegisterServer in build/lib/libsentrel_components.so succeeded."), std::string::npos) << said;
  EXPECT_NE(said.find("\nS_OK\n"), std::string::npos) << "sentrel-console init: " << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("Z AlertTrigger server=192\\.0\\.2\\.10 count=1 statusbar=1\n"))) << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("Z ServerHealth server=192\\.0\\.2\\.10 health=unknown\\(3\\)\n"))) << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("Z  192\\.0\\.2\\.10  .*Critical condition  Temperature  Upper Critical - going high\n")))
      << "sentrel-alerts: " << said;
  EXPECT_TRUE(std::regex_search(said, std::regex("\ntraps accepted +1\n"))) << "sentrel-console status: " << said;
  EXPECT_NE(said.find("sentrel-console: the receiver left the bus"), std::string::npos) << "stopped: " << said;

  const std::string journal = ReadFile(dir_ / "alerts.jsonl");
  EXPECT_EQ(CountLines(journal), 1u) << journal;
  EXPECT_NE(journal.find("\"sourceAddress\":\"192.0.2.10\""), std::string::npos) << journal;
  EXPECT_TRUE(fs::exists(dir_ / "units" / "QRXSentrelManager.service"));
}

// Every sentrel-reg command in the README, run by bash as written, hands the tool its key
// with the backslashes (a key left unquoted would reach it as "HKLMSOFTWARE...").
TEST_F(ReadmeDeployment, RegistryKeysInItsCommandsReachTheToolWhole) {
  const std::string readme = ReadFile(std::string(SENTREL_TEST_SOURCE_DIR) + "/README.md");
  const fs::path checkout = dir_ / "checkout";
  fs::create_directories(checkout / "build" / "bin");
  const fs::path tool = checkout / "build" / "bin" / "sentrel-reg";
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$2\"\n";
  fs::permissions(tool, fs::perms::owner_all);
  std::string settings;  // the deployment steps' variable, for the lines that use it
  std::vector<std::string> commands;
  std::istringstream lines(readme);
  for (std::string line; std::getline(lines, line);) {
    const std::string command = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (command.rfind("settings=", 0) == 0) settings = command;
    const bool invokes = command.rfind("build/bin/sentrel-reg ", 0) == 0 || command.rfind("sudo build/bin/sentrel-reg ", 0) == 0;
    if (!invokes) continue;
    const std::string operation = command.substr(command.find("sentrel-reg ") + 12, 4);
    if (operation == "add " || operation == "quer" || operation == "dele" || operation == "expo") commands.push_back(command);
  }
  ASSERT_FALSE(commands.empty());
  for (const std::string& command : commands) {
    const fs::path out = dir_ / "key.out";
    std::ofstream(dir_ / "line.sh") << "sudo() { \"$@\"; }\ncd " << Quoted(checkout.string()) << "\n"
                                    << settings << "\n" << command << "\n";
    ASSERT_EQ(Shell("bash " + Quoted((dir_ / "line.sh").string()) + " > " + Quoted(out.string())), 0) << command;
    const std::string key = ReadFile(out);
    EXPECT_EQ(key.rfind("HK", 0), 0u) << command << " gave " << key;
    EXPECT_NE(key.find('\\'), std::string::npos) << command << " gave " << key;
  }
}

}  // namespace
}  // namespace sentrel::operations
