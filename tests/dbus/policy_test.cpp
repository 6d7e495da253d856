// The system bus policy a service installs: where it goes, that a dbus-daemon accepts it,
// that it names exactly the contract's calls, and its removal.
#include "dbus/bus_environment.h"
#include "dbus/child_process.h"
#include "platform/dbus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace {

using namespace sentrel::testing;
namespace fs = std::filesystem;

// Installs the policy file into a directory of the test's own, reads it back as text, has a real
// dbus-daemon load it, and removes it again. SetUp points SENTREL_DBUS_POLICY_DIR at that
// directory before any policy call, so the machine's own bus configuration is left alone. TearDown
// clears the variable, which is process-wide and would otherwise reach later tests.
class BusPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = BusEnvironment::bus().directory() + "/system.d";
    fs::create_directories(dir_);
    ::setenv("SENTREL_DBUS_POLICY_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SENTREL_DBUS_POLICY_DIR"); }

  std::string dir_;
};

TEST_F(BusPolicyTest, InstallsAPolicyTheBusAcceptsAllowingExactlyTheContractsCalls) {
  const std::string path = dir_ + "/" + kBusName + ".conf";
  EXPECT_EQ(sentrel::platform::BusPolicyPath(CLSID_QRXSentrelMgr), path);
  ASSERT_EQ(sentrel::platform::InstallBusPolicy(CLSID_QRXSentrelMgr), ERROR_SUCCESS);
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

  std::set<std::string> members;
  // Captures the interface's last part and the method, so an allow rule for AddRef becomes
  // IUnknown.AddRef. The two attributes must stand side by side in this order to match.
  const std::regex allow("send_interface=\"" + std::string(kBusName) + "\\.([A-Za-z]+)\" send_member=\"([A-Za-z]+)\"");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), allow); it != std::sregex_iterator(); ++it) {
    members.insert((*it)[1].str() + "." + (*it)[2].str());
  }
  // Comparing whole sets fails on an extra call as well as on a missing one.
  EXPECT_EQ(members, (std::set<std::string>{"IClassFactory.CreateInstance", "IClassFactory.LockServer",
                                            "IUnknown.AddRef", "IUnknown.Release", "IQRXSentrelMgr.Init",
                                            "IQRXSentrelMgr.Stop", "IQRXSentrelMgr.LoadSTDisplay",
                                            "IQRXSentrelMgr.LoadOptions", "IUpdateSettings.ReloadSettings",
                                            "IConnectionPoint.Advise", "IConnectionPoint.Unadvise"}));
  EXPECT_NE(text.find("<policy user=\"root\">\n    <allow own=\"" + std::string(kBusName) + "\"/>"), std::string::npos);
  EXPECT_EQ(text.find("allow own=\"*\""), std::string::npos);

  // A bus that includes the directory starts: the file is a configuration it accepts.
  const std::string config = dir_ + "/../system-like.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // daemon reads it.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>system</type><listen>unix:path="
                        << dir_ << "/../system-bus</listen><auth>EXTERNAL</auth>"
                        << "<policy context=\"default\"><deny own=\"*\"/><deny send_type=\"method_call\"/></policy>"
                        << "<includedir>" << dir_ << "</includedir></busconfig>\n";
  // The daemon prints its address once it is listening; if it rejects the configuration it exits
  // and no line comes.
  ChildProcess daemon({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
  EXPECT_TRUE(daemon.ReadLine(10s).has_value()) << "dbus-daemon refused the policy";

  ASSERT_EQ(sentrel::platform::RemoveBusPolicy(CLSID_QRXSentrelMgr), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(path));
  // Removing a policy that is already gone also counts as success, so removal can be repeated.
  EXPECT_EQ(sentrel::platform::RemoveBusPolicy(CLSID_QRXSentrelMgr), ERROR_SUCCESS);
}

TEST_F(BusPolicyTest, AMissingDirectoryIsReportedNotIgnored) {
  ::setenv("SENTREL_DBUS_POLICY_DIR", (dir_ + "/absent").c_str(), 1);
  // The directory is not created on demand; the caller gets the error code.
  EXPECT_EQ(sentrel::platform::InstallBusPolicy(CLSID_QRXSentrelMgr), ERROR_PATH_NOT_FOUND);
}

}  // namespace
