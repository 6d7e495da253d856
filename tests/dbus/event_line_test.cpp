// sentrel-console's event lines: one event is one line whatever the server name holds, and
// JSON lines stay valid JSON strings.
#include "tools/sentrel-console/event_line.h"
#include "tools/sentrel-console/hresult_names.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Checks the pure formatting behind the console's output, with no bus or server involved. Each row
// describes one event and the text and JSON it must give, without the timestamp, which the test
// puts in front because it is the same for all rows. A separate test covers how result codes are
// named.
struct LineCase {
  const char* name;
  ConsoleEvent::Kind kind;
  const char* server;
  // The alert count or the health value, depending on kind.
  int value;
  // Appears only in alert lines; the health rows set it to 0 and expect no trace of it.
  int statusBar;
  const char* text;
  const char* json;
};

void PrintTo(const LineCase& row, std::ostream* out) { *out << row.name; }

class EventLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(EventLineTest, FormatsTextAndJson) {
  const LineCase& row = GetParam();
  // 2026-01-02T03:04:05.678Z
  const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767323045678LL));
  const ConsoleEvent event{time, row.kind, row.server, row.value, row.statusBar};
  EXPECT_EQ(FormatEventText(event), std::string("2026-01-02T03:04:05.678Z ") + row.text);
  EXPECT_EQ(FormatEventJson(event), std::string("{\"time\":\"2026-01-02T03:04:05.678Z\",") + row.json);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, EventLineTest,
    ::testing::Values(
        LineCase{"AlertTrigger", ConsoleEvent::Kind::kAlertTrigger, "192.0.2.10", 3, 1,
                 "AlertTrigger server=192.0.2.10 count=3 statusbar=1",
                 "\"event\":\"AlertTrigger\",\"server\":\"192.0.2.10\",\"count\":3,\"statusBar\":1}"},
        LineCase{"ServerHealthKnown", ConsoleEvent::Kind::kServerHealth, "host", 2, 0,
                 "ServerHealth server=host health=critical(2)",
                 "\"event\":\"ServerHealth\",\"server\":\"host\",\"health\":\"critical\",\"healthValue\":2}"},
        LineCase{"ServerHealthUnknown", ConsoleEvent::Kind::kServerHealth, "h", 9, 0,
                 "ServerHealth server=h health=health-9(9)",
                 "\"event\":\"ServerHealth\",\"server\":\"h\",\"health\":\"health-9\",\"healthValue\":9}"},
        // Names from the network: a newline, a space, quotes and backslashes never break a line.
        LineCase{"ServerNameEscaped", ConsoleEvent::Kind::kAlertTrigger, "a b\n\"c\\", 1, 0,
                 "AlertTrigger server=a\\x20b\\x0A\"c\\x5C count=1 statusbar=0",
                 "\"event\":\"AlertTrigger\",\"server\":\"a b\\u000A\\\"c\\\\\",\"count\":1,\"statusBar\":0}"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(HresultNameTest, NamesKnownCodesAndShowsOthersInHex) {
  EXPECT_EQ(HresultName(S_OK), "S_OK");
  EXPECT_EQ(HresultName(S_FALSE), "S_FALSE");
  EXPECT_EQ(HresultName(E_FAIL), "E_FAIL");
  EXPECT_EQ(HresultName(RPC_E_TIMEOUT), "RPC_E_TIMEOUT");
  // The cast is needed because the literal is unsigned and HRESULT is signed; the hex form must
  // show the same bits and no minus sign.
  EXPECT_EQ(HresultName(static_cast<HRESULT>(0x80041234)), "0x80041234");
}

}  // namespace
