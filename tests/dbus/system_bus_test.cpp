// A local server on the system bus, as a service runs: a system-type dbus-daemon with the
// installed policy and the default denials of a system bus, the server exported there, a
// client that finds it there (after the session bus), and the policy refusing what it does
// not list.
#include "dbus/bus_environment.h"
#include "dbus/child_process.h"
#include "platform/com_ptr.h"
#include "platform/dbus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace sentrel::testing;
using sentrel::platform::ComPtr;
namespace fs = std::filesystem;

// The fixture builds a private system bus in a fixed order: the policy file, the configuration
// that includes it, the daemon, and last the environment variable that leads sd-bus clients to
// that daemon. The test body then starts the server on this bus and talks to it as a client.
// TearDown puts the earlier bus address back.
class SystemBusTest : public NoServerLeftTest {
 protected:
  void SetUp() override {
    NoServerLeftTest::SetUp();
    dir_ = BusEnvironment::bus().directory() + "/system";
    fs::create_directories(dir_ + "/system.d");
    ::setenv("SENTREL_DBUS_POLICY_DIR", (dir_ + "/system.d").c_str(), 1);
    // The policy has to be on disk before the daemon starts, because the daemon reads the included
    // directory while it loads its configuration.
    ASSERT_EQ(sentrel::platform::InstallBusPolicy(CLSID_QRXSentrelMgr), ERROR_SUCCESS);
    ::unsetenv("SENTREL_DBUS_POLICY_DIR");
    const std::string config = dir_ + "/system.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon opens it. The included directory comes last because later rules override
    // earlier ones: the installed policy can then lift the denials above it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>unix:path=" << dir_ << "/bus</listen><auth>EXTERNAL</auth>\n"
           "<policy context=\"default\">\n"
           "  <deny own=\"*\"/><deny send_type=\"method_call\"/>\n"
           "  <allow send_type=\"signal\"/>\n"
           "  <allow send_requested_reply=\"true\" send_type=\"method_return\"/>\n"
           "  <allow send_requested_reply=\"true\" send_type=\"error\"/>\n"
           "  <allow receive_type=\"method_call\"/><allow receive_type=\"method_return\"/>\n"
           "  <allow receive_type=\"error\"/><allow receive_type=\"signal\"/>\n"
           "  <allow send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\"/>\n"
           "</policy>\n"
           "<includedir>" << dir_ << "/system.d</includedir></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
    // The daemon prints its address once it listens, so this read also waits for the bus to be
    // ready.
    std::optional<std::string> address = daemon_->ReadLine(10s);
    ASSERT_TRUE(address);
    address_ = *address;
    previousSystem_ = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousSystem_.c_str(), 1);
    NoServerLeftTest::TearDown();
  }

  std::string dir_;
  std::string address_;
  std::string previousSystem_;
  std::unique_ptr<ChildProcess> daemon_;
};

TEST_F(SystemBusTest, AServiceOnTheSystemBusServesClientsWithinItsPolicy) {
  ::setenv("SENTREL_DBUS_TEST_SYSTEM_BUS", "1", 1);
  ChildProcess server({BinaryDir() + "/dbus-test-server"});
  ::unsetenv("SENTREL_DBUS_TEST_SYSTEM_BUS");
  const std::string busctl = "busctl --address=" + address_ + " ";
  bool owned = false;
  // Up to 200 tries with 25 ms pauses give the server at least 5 seconds to claim its name.
  for (int i = 0; i < 200 && !owned; ++i) {
    owned = RunCommand(busctl + "list 2>/dev/null").find(kBusName) != std::string::npos;
    if (!owned) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(owned);
  EXPECT_FALSE(NameOwned());  // not on the session bus

  {
    // This scope drops the manager reference before the wait below; while it is held, the server
    // keeps running.
    ComPtr<IQRXSentrelMgr> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr,
                               manager.put_void()),
              S_OK);
    EXPECT_EQ(manager->LoadSTDisplay(0), S_FALSE);
    // The server's call back to a subscriber passes the policy too.
    auto subscriber = std::make_unique<ChildProcess>(std::vector<std::string>{BinaryDir() + "/dbus-test-client", "S_OK"});
    ASSERT_EQ(subscriber->ReadLine(15s).value_or("").rfind("ready", 0), 0u);
    ASSERT_EQ(manager->Init(), S_OK);
    // The first 1 is the server's count of Init calls, so this must be the first Init in that
    // process.
    EXPECT_TRUE(subscriber->ReadLineStartingWith("AlertTrigger 1 server-a 1", 5s));
    // A call the policy does not list is refused by the bus.
    const std::string refused =
        RunCommand(busctl + "call " + kBusName + " " + sentrel::platform::LocalServerClassPath(CLSID_QRXSentrelMgr) +
                   " org.freedesktop.DBus.Peer Ping 2>&1");
    // The missing first letter lets the match accept either capitalisation.
    EXPECT_NE(refused.find("ccess denied"), std::string::npos) << refused;
    subscriber->CloseStdin();
    EXPECT_EQ(subscriber->Wait(5s), 0);
  }
  // Exit code 0 means the last reference went; the server's own 60-second timeout would give 3.
  EXPECT_EQ(server.Wait(10s), 0) << "the server did not end with its last client";
}

}  // namespace
