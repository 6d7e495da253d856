// The trap-service listener on Windows, against the stand-in mgmtapi.dll beside this
// program: SnmpMgrTrapListen through the run-time-loaded API gives the event, the listener
// loads enterpriseOID.txt from SentrelHome (a private hive says where), drops a trap whose
// enterprise is not listed and fills the record of an accepted one as the pipeline gets it.
#include "platform/codepage.h"
#include "platform/snmpapi.h"
#include "settings/settings_store.h"
#include "support/temp_registry.h"
#include "traps/alert_pipeline.h"
#include "traps/trap_service_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using QueueTrapFunction = BOOL(WINAPI*)(const UINT*, UINT, const BYTE*, const char*, INT, INT, UINT, const UINT*, UINT,
                                        const BYTE*, UINT);

// An owned copy of one TrapRecord. The BSTRs are turned into strings and the bytes copied, so the
// test can read it after ProcessTrap has returned and whatever the listener then does with its
// record.
struct Recorded {
  std::string version, community, enterprise, sourceAddress, firstBindingName;
  BYTE genericTrap = 0;
  std::array<BYTE, 4> specificTrap{};
  std::array<BYTE, 4> timeStamp{};
  std::array<BYTE, 46> petData{};
};

// Stands where the real pipeline would. ProcessTrap may run on another thread than the test, so
// lock_ guards traps_, and changed_ wakes WaitFor when a trap has been added.
class RecordingPipeline : public AlertPipeline {
 public:
  HRESULT ProcessDatagram(const BYTE*, LONG) override { return S_OK; }
  // Everything is copied out of the record before the lock is taken, which keeps the lock for the
  // push_back alone.
  HRESULT ProcessTrap(const TrapRecord* record) override {
    Recorded copy;
    copy.version = sentrel::platform::BstrToAnsi(record->version);
    copy.community = sentrel::platform::BstrToAnsi(record->community);
    copy.enterprise = sentrel::platform::BstrToAnsi(record->enterprise);
    copy.sourceAddress = sentrel::platform::BstrToAnsi(record->sourceAddress);
    copy.firstBindingName = sentrel::platform::BstrToAnsi(record->firstBindingName);
    copy.genericTrap = record->genericTrap;
    std::memcpy(copy.specificTrap.data(), record->specificTrap, 4);
    std::memcpy(copy.timeStamp.data(), record->timeStamp, 4);
    std::memcpy(copy.petData.data(), record->petData, copy.petData.size());
    std::lock_guard hold(lock_);
    traps_.push_back(copy);
    changed_.notify_all();
    return S_OK;
  }
  // Returns a copy made under the lock, so later traps cannot change what the caller holds. The
  // predicate also covers a trap that came before the wait began. After ten seconds it returns
  // what there is, perhaps nothing, so the caller has to check the size.
  std::vector<Recorded> WaitFor(std::size_t count) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return traps_.size() >= count; });
    return traps_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Recorded> traps_;
};

// A directory of this process, named by its id and removed with its contents at the end. The
// removal takes an error_code so that a failure does not throw out of the destructor.
class HomeFolder {
 public:
  HomeFolder() {
    path_ = std::filesystem::temp_directory_path() / ("sentrel-home-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(path_);
  }
  HomeFolder(const HomeFolder&) = delete;
  HomeFolder& operator=(const HomeFolder&) = delete;
  ~HomeFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string Text() const { return path_.string(); }
  // Binary mode keeps the "\r\n" of the text as given. The stream is a temporary, so the file is
  // closed by the time Write returns.
  void Write(const char* name, const std::string& text) const { std::ofstream(path_ / name, std::ios::binary) << text; }

 private:
  std::filesystem::path path_;
};

TEST(TrapServiceListenerOnWindows, FiltersByTheListAndFillsTheRecord) {
  sentrel::testing::TempRegistry registry;
  HomeFolder home;
  // The list has ISO in capitals, while the enterprise expected below starts with .iso: the trap
  // gets through only if the match ignores case. File and SentrelHome value both have to exist
  // before StartListening.
  home.Write("enterpriseOID.txt", ".ISO.org.dod.internet.private.enterprises.3183.1.1\r\n");
  ASSERT_TRUE(SettingsStore().WriteValue(kValueSentrelHome, home.Text().c_str()));

  HANDLE event = nullptr;
  ASSERT_TRUE(SnmpMgrTrapListen(&event)) << "error " << GetLastError();
  // GetModuleHandleA finds a module that is already loaded and loads none, so this has to follow
  // the SnmpMgrTrapListen call.
  HMODULE fake = GetModuleHandleA("mgmtapi.dll");
  ASSERT_NE(fake, nullptr);
  auto queue = reinterpret_cast<QueueTrapFunction>(reinterpret_cast<void*>(GetProcAddress(fake, "FakeMgmtApiQueueTrap")));
  ASSERT_NE(queue, nullptr) << "the stand-in mgmtapi.dll is not the one loaded";

  RecordingPipeline pipeline;
  TrapServiceListener listener(&pipeline, event);
  ASSERT_TRUE(listener.StartListening());

  const UINT listed[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1};
  const UINT other[] = {1, 3, 6, 1, 4, 1, 9999, 1};
  const UINT name[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1, 1};
  const BYTE source[] = {192, 0, 2, 10};
  std::array<BYTE, 50> pet{};
  // Byte i holds i + 1, so a shifted or missing byte shows up in the comparison at the end.
  for (std::size_t i = 0; i < pet.size(); ++i) pet[i] = static_cast<BYTE>(i + 1);
  // Queued ahead of the listed trap: if the filter let it through, the count or the enterprise
  // checked below would be wrong.
  ASSERT_TRUE(queue(other, 8, source, "public", 6, 1, 2, name, 10, pet.data(), 4));
  // The numbers are chosen to show byte order: 0x10F0603 must arrive as 01 0F 06 03 and 0x01E240
  // as 00 01 E2 40, high byte first. Of the 50 PET bytes sent, the record's first 46 are compared.
  ASSERT_TRUE(queue(listed, 9, source, "public", 6, 0x10F0603, 0x01E240, name, 10, pet.data(),
                    static_cast<UINT>(pet.size())));

  const std::vector<Recorded> traps = pipeline.WaitFor(1);
  // Stopped before the checks, because a failing ASSERT_EQ leaves the test at once.
  listener.StopListening();
  ASSERT_EQ(traps.size(), 1u);
  const Recorded& trap = traps[0];
  EXPECT_EQ(trap.version, "1.0");
  EXPECT_EQ(trap.community, "public");
  EXPECT_EQ(trap.enterprise, ".iso.org.dod.internet.private.enterprises.3183.1.1");
  EXPECT_EQ(trap.sourceAddress, "192.0.2.10");
  EXPECT_EQ(trap.firstBindingName, ".iso.org.dod.internet.private.enterprises.3183.1.1.1");
  EXPECT_EQ(trap.genericTrap, 6);
  EXPECT_EQ(trap.specificTrap, (std::array<BYTE, 4>{0x01, 0x0F, 0x06, 0x03}));
  EXPECT_EQ(trap.timeStamp, (std::array<BYTE, 4>{0x00, 0x01, 0xE2, 0x40}));
  for (std::size_t i = 0; i < trap.petData.size(); ++i) EXPECT_EQ(trap.petData[i], i + 1) << "PET byte " << i;
}

}  // namespace
