// The viewer integration end to end: building the manager binds UDP 8001 and launches
// the real Java viewer (the machine's java, the compiled SentrelViewer), whose alert count
// reaches the subscriber; the viewer's datagrams change gsStatusNotify in the registry,
// and ReloadSettings makes the next alerts, the viewer's and a real trap's, carry it.
#include "e2e/network_tools.h"
#include "e2e/receiver_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sentrel::e2e::ReceiverScenario;
using Events = std::vector<std::string>;

constexpr unsigned short kViewerPort = 8001;

const std::vector<std::string> kTemperatureTrap{
    "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.3183.1.1", "192.0.2.10", "6", "65801", "123456",
    ".1.3.6.1.4.1.3183.1.1.1", "x",
    "7856341234127856 90ABCDEF01234567 002A 314946A8 003C 20 20 10 20 30 03 01 595C5AFFFFFFFFFF 19 00000C6F 0001"};

std::string Command(const std::string& type, const std::string& data) {
  return "<?xml version=\"1.0\"?><Command><Type>" + type + "</Type><Data>" + data + "</Data></Command>";
}

bool WaitForSetting(const char* name, const std::string& value, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (sentrel::e2e::Setting(name) != value) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class ViewerRoad : public ReceiverScenario {
 protected:
  // Sends what the viewer would and waits for the subscriber's next event.
  std::string AlertCountFromViewer(const std::string& count) {
    const std::size_t before = subscriber_.events().size();
    EXPECT_TRUE(viewer_.SendToLoopback(kViewerPort, Command("AlertCount", count)));
    const Events events = subscriber_.WaitForEvents(before + 1);
    return events.size() > before ? events.back() : "<none>";
  }

  sentrel::e2e::UdpSocket viewer_;
};

TEST_F(ViewerRoad, LaunchedViewerCountAndNotificationSettingReachSubscriber) {
  SENTREL_E2E_OWN_PROCESS();
  SetNotifySettings({"1", "0", "1"});
  ::setenv("SENTREL_TEST_VIEWER_COUNT", "7", 1);
  ConnectClient();

  // The viewer reports before this client calls Init: the manager's copy of
  // gsStatusNotify is still 0 then, whatever the registry says.
  EXPECT_EQ(subscriber_.WaitForEvents(1, 30s), (Events{"AlertTrigger 7 (null) 0"}));
  ASSERT_TRUE(sentrel::e2e::WaitForUdpPort(kViewerPort, 0ms));
  // The viewer writes its report after it has sent the count.
  const std::string report = WaitForFileText(Output("viewer-report.txt"));
  EXPECT_NE(report.find("classpath=" SENTREL_VIEWER_CLASSES "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("cwd=" + home_.string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("argv=SentrelViewer\n"), std::string::npos) << report;

  ASSERT_EQ(manager_->Init(), S_OK);
  ASSERT_TRUE(sentrel::e2e::WaitForUdpPort(162));
  EXPECT_EQ(AlertCountFromViewer("8"), "AlertTrigger 8 (null) 1");

  // The viewer turns status notification off: the registry changes at once, the manager's
  // copy at its next settings reload.
  ASSERT_TRUE(viewer_.SendToLoopback(kViewerPort, Command("UserNotification", "false")));
  ASSERT_TRUE(WaitForSetting(kValueStatusNotify, "0"));
  EXPECT_EQ(AlertCountFromViewer("9"), "AlertTrigger 9 (null) 1");
  sentrel::platform::ComPtr<IUpdateSettings> settings;
  ASSERT_EQ(manager_->QueryInterface(IID_IUpdateSettings, settings.put_void()), S_OK);
  ASSERT_EQ(settings->ReloadSettings(), S_OK);
  EXPECT_EQ(AlertCountFromViewer("10"), "AlertTrigger 10 (null) 0");

  // A trap now gives ServerHealth only; with notification on again, AlertTrigger with 1.
  std::size_t seen = subscriber_.events().size();
  ASSERT_NO_FATAL_FAILURE(sentrel::e2e::RunSnmptrap(kTemperatureTrap, Output("snmptrap.out")));
  ASSERT_EQ(WaitForJournal(1).size(), 1u);
  Events events = subscriber_.WaitForEvents(seen + 1);
  EXPECT_EQ(Events(events.begin() + static_cast<long>(seen), events.end()), (Events{"ServerHealth 192.0.2.10 3"}));

  ASSERT_TRUE(viewer_.SendToLoopback(kViewerPort, Command("UserNotification", "TRUE")));
  ASSERT_TRUE(WaitForSetting(kValueStatusNotify, "1"));
  ASSERT_EQ(settings->ReloadSettings(), S_OK);
  seen = subscriber_.events().size();
  ASSERT_NO_FATAL_FAILURE(sentrel::e2e::RunSnmptrap(kTemperatureTrap, Output("snmptrap.out")));
  ASSERT_EQ(WaitForJournal(2).size(), 2u);
  events = subscriber_.WaitForEvents(seen + 2);
  EXPECT_EQ(Events(events.begin() + static_cast<long>(seen), events.end()),
            (Events{"AlertTrigger 1 192.0.2.10 1", "ServerHealth 192.0.2.10 3"}));

  EXPECT_TRUE(prompts().empty()) << prompts().front().text;
  ExpectWorkingDirectoryUnchanged();
}

}  // namespace
