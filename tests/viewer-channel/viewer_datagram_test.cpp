// Viewer datagrams end to end: each row sent over UDP 8001 to a real channel, whose effect
// is read back from the recording manager and the registry. The grammar itself is a pure
// table in viewer_grammar_test.cpp; the rows here show each command's effect and the
// channel's size limit.
#include "viewer-channel/channel_fixture.h"

#include <ostream>

namespace sentrel::testing {
namespace {

struct DatagramRow {
  const char* name;
  std::string datagram;
  // Expected calls on the manager, and the gsStatusNotify / gsDlgNotify texts afterwards.
  std::vector<std::string> calls;
  const char* statusNotify;
  const char* dlgNotify;
};

void PrintTo(const DatagramRow& row, std::ostream* out) { *out << row.name; }

std::string Type(const char* type) { return std::string("<Type>") + type + "</Type>"; }

std::string Command(const char* type, const std::string& data) {
  return "<Command>" + Type(type) + "<Data>" + data + "</Data></Command>";
}


class ViewerDatagramTest : public ChannelFixture, public ::testing::WithParamInterface<DatagramRow> {};

TEST_P(ViewerDatagramTest, HasItsEffect) {
  StartChannel();
  ASSERT_TRUE(sender_.Send(GetParam().datagram));
  ASSERT_TRUE(Sync());
  EXPECT_EQ(CallsBeforeSync(), GetParam().calls);
  EXPECT_EQ(Setting(kValueStatusNotify), GetParam().statusNotify);
  EXPECT_EQ(Setting(kValueDlgNotify), GetParam().dlgNotify);
}

const char* const M = "<missing>";

INSTANTIATE_TEST_SUITE_P(
    Rows, ViewerDatagramTest,
    ::testing::Values(
        DatagramRow{"AlertCount", Command("AlertCount", "3"), {"alert 3 null"}, M, M},
        DatagramRow{"AlertCountWithDeclarationAndWhiteSpace",
                    "<?xml version=\"1.0\"?>\n<Command>\n  <Type>AlertCount</Type>\n  <Data>  42</Data>\n</Command>\n",
                    {"alert 42 null"}, M, M},
        DatagramRow{"NoCommandMarker", Type("AlertCount") + "<Data>3</Data>", {}, M, M},
        DatagramRow{"AlertCountOverflowClamps", Command("AlertCount", "99999999999"), {"alert 2147483647 null"}, M, M},
        DatagramRow{"UserNotificationTrue", Command("UserNotification", "true"), {}, "1", M},
        DatagramRow{"UserNotificationYes", Command("UserNotification", "yes"), {}, "0", M},
        DatagramRow{"NotificationMethod", Command("NotificationMethod", "2"), {}, M, "2"},
        DatagramRow{"NotificationMethodLetters", Command("NotificationMethod", "abc"), {}, M, "0"},
        DatagramRow{"FireNotificationSettingsWithoutData", "<Command>" + Type("FireNotificationSettings") + "</Command>",
                    {"options 1"}, M, M},
        DatagramRow{"EmptyDatagram", "", {}, M, M},
        DatagramRow{"Exactly4999Bytes", Command("AlertCount", "9") + std::string(4999 - Command("AlertCount", "9").size(), ' '),
                    {"alert 9 null"}, M, M},
        DatagramRow{"Exactly5000BytesIsDropped",
                    Command("AlertCount", "9") + std::string(5000 - Command("AlertCount", "9").size(), ' '), {}, M, M},
        DatagramRow{"LargerStillIsDropped",
                    Command("AlertCount", "9") + std::string(9000, ' '), {}, M, M}),
    [](const ::testing::TestParamInfo<DatagramRow>& info) { return std::string(info.param.name); });

TEST_F(ChannelFixture, AlertCountAndOptionsWaitForTheManagerReference) {
  StartChannel(/*setManager=*/false);
  ASSERT_TRUE(sender_.Send(AlertCount("3")));
  ASSERT_TRUE(sender_.Send("<Command><Type>FireNotificationSettings</Type></Command>"));
  // The settings commands need no manager; this one shows the two before it were handled.
  ASSERT_TRUE(sender_.Send("<Command><Type>NotificationMethod</Type><Data>4</Data></Command>"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Setting(kValueDlgNotify) != "4" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Setting(kValueDlgNotify), "4");
  channel_->SetManager(&manager_);
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(CallsBeforeSync().empty());
}

TEST_F(ChannelFixture, LaunchesTheViewerOnceAfterBinding) {
  StartChannel();
  ASSERT_TRUE(Sync());
  // No installation configured: the launch showed message 660, once.
  const auto shown = prompts_.prompts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Failed to find installation of the Brennick Tarrowline.");
}

TEST_F(ChannelFixture, WithThePortTakenNoViewerIsLaunchedAndNoCommandHandled) {
  const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
  const sockaddr_in any = Address("0.0.0.0", 8001);
  ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  timeval wait{5, 0};
  ::setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  StartChannel(true, /*waitForLaunch=*/false);
  EXPECT_TRUE(channel_->ThreadEndedForTests(10000));
  ASSERT_TRUE(sender_.Send(AlertCount("3")));
  // The datagram went to the socket that holds the port, not to the channel.
  char buffer[256];
  EXPECT_GT(::recv(other, buffer, sizeof buffer, 0), 0);
  ::close(other);
  EXPECT_TRUE(prompts_.prompts().empty());
  EXPECT_TRUE(manager_.calls().empty());
}

TEST_F(ChannelFixture, EndToEndTheLaunchedViewerReportsAnAlertCount) {
  ConfigureViewer();
  ::setenv("SENTREL_TEST_VIEWER_COUNT", "17", 1);
  StartChannel(true, /*waitForLaunch=*/false);
  EXPECT_TRUE(manager_.WaitForLast("alert 17 null", std::chrono::seconds(30)));
  EXPECT_NE(ViewerReport().find("argv=javaw\nargv=-classpath\nargv=" + ViewerClasses().string() + "\n"),
            std::string::npos);
  EXPECT_TRUE(prompts_.prompts().empty());
}

}  // namespace
}  // namespace sentrel::testing
