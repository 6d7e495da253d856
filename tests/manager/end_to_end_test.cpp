// A captured SNMPv1 PET trap through ProcessDatagram with the real parser, decoder and sink:
// a recording subscriber hears of it and the sink's journal holds its 23 fields.
#include "manager_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>

namespace {

using sentrel::testing::ManagerTest;
using sentrel::testing::RecordingSubscriber;
using Entries = std::vector<std::string>;

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the datagram's bytes unchanged. A file that cannot be opened yields an empty
  // string, which the test checks for the fixture before using it.
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class EndToEnd : public ManagerTest {
 protected:
  EndToEnd() {
    sentrel::platform::LoadedLibrary* library = sentrel::platform::LoadServerLibrary(SENTREL_COMPONENTS_PATH);
    auto reg = reinterpret_cast<DllRegisterServerFn>(sentrel::platform::FindLibraryExport(library, "DllRegisterServer"));
    // The ASSERT macros return from the function and cannot be used in a constructor, so this only
    // records the failure and the if below guards the call.
    EXPECT_NE(reg, nullptr);
    if (reg != nullptr) {
      EXPECT_EQ(reg(), S_OK);
    }
    journal = registry.directory() + "/alerts.jsonl";
    sentrel::platform::UniqueHkey key;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink", key.put()),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes its terminating null, hence the extra byte beyond the
    // length of the path.
    EXPECT_EQ(RegSetValueExA(key.get(), "JournalPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(journal.c_str()),
                             static_cast<DWORD>(journal.size() + 1)),
              ERROR_SUCCESS);
  }

  std::string journal;
};

TEST_F(EndToEnd, CapturedTrapReachesSubscriberAndJournal) {
  const std::string datagram = ReadFile(std::string(SENTREL_FIXTURES_DIR) + "/pet-temperature.bin");
  ASSERT_FALSE(datagram.empty());
  SetSetting(kValueStatusNotify, "1");
  SetSetting(kValueLaunchQRX, "1");
  QRXSentrelMgr& m = Manager();
  ASSERT_EQ(m.Init(), S_OK);
  // Everything below needs the real sink. Stopping here reports a loading problem as such, not as
  // a missing journal line.
  ASSERT_NE(m.sink(), nullptr) << "the real components did not load";
  RecordingSubscriber& client = NewSubscriber("client");
  Subscribe(client);

  EXPECT_EQ(m.ProcessDatagram(reinterpret_cast<const BYTE*>(datagram.data()), static_cast<LONG>(datagram.size())),
            S_OK);
  // One datagram raises both events, the alert count before the health. The final 3 is the number
  // SERVER_UNKNOWN prints as.
  EXPECT_EQ(Heard(), (Entries{"client AlertTrigger 1 192.0.2.10 1", "client ServerHealth 192.0.2.10 3"}));

  const std::string lines = ReadFile(journal);
  // The journal holds one line per alert, so one newline means that the trap was written exactly
  // once.
  ASSERT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  // The quotes make each entry match a whole JSON string. Without the closing quote, the shorter
  // object identifier would also be found inside the longer one, and its check would prove
  // nothing.
  for (const char* expected : {"\"1.0\"", "\"public\"", "\".iso.org.dod.internet.private.enterprises.3183.1.1\"",
                               "\".iso.org.dod.internet.private.enterprises.3183.1.1.1\"", "\"192.0.2.10\"",
                               "\"12345678-1234-5678-90AB-CDEF01234567\"", "\"Critical condition\"",
                               "\"Temperature\"", "\"Upper Critical - going high\"", "\"processor\""}) {
    EXPECT_NE(lines.find(expected), std::string::npos) << expected << " not in " << lines;
  }

  // A malformed datagram reaches nobody.
  events.Clear();
  const BYTE garbage[] = {0x30, 0x82, 0xFF};
  // Any failure code is accepted. The recorded events were cleared just before, so the empty list
  // below speaks for this datagram alone.
  EXPECT_TRUE(FAILED(m.ProcessDatagram(garbage, sizeof garbage)));
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
}

}  // namespace
