// Init: component creation in order with guarded releases, the server locks it adds,
// ReloadSettings, and the display requests passed to the sink.
#include "manager_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <thread>
#include <vector>

namespace {

using sentrel::testing::ManagerTest;
using Entries = std::vector<std::string>;

TEST_F(ManagerTest, BuiltManagerHasNothingYet) {
  QRXSentrelMgr& m = Manager();
  EXPECT_FALSE(m.initialised());
  EXPECT_EQ(m.parser(), nullptr);
  EXPECT_EQ(m.sink(), nullptr);
  EXPECT_EQ(m.LoadSTDisplay(1), S_OK);
  EXPECT_EQ(m.LoadOptions(1), E_FAIL);
  EXPECT_EQ(m.Stop(), S_OK);
  EXPECT_EQ(control->live, 0);
}

TEST_F(ManagerTest, InitCreatesTheComponentsOnceAndAddsALockEveryTime) {
  QRXSentrelMgr& m = Manager();
  const LONG locks = ModuleLockCount();
  ASSERT_EQ(m.Init(), S_OK);
  EXPECT_TRUE(m.initialised());
  EXPECT_NE(m.parser(), nullptr);
  EXPECT_NE(m.decoder(), nullptr);
  EXPECT_NE(m.sink(), nullptr);
  EXPECT_EQ(control->live, 3);
  // One lock for the call, one for the reference the sink was given.
  EXPECT_EQ(ModuleLockCount(), locks + 2);
  EXPECT_EQ(control->manager.load(), static_cast<IQRXSentrelMgr*>(&m));
  EXPECT_EQ(control->Log(), (Entries{"SetManager"}));

  ASSERT_EQ(m.Init(), S_OK);
  EXPECT_EQ(control->live, 3);
  EXPECT_EQ(ModuleLockCount(), locks + 3);
  EXPECT_EQ(control->Log(), (Entries{"SetManager"}));
}

struct CreationRow {
  const char* name;
  int failing;  // 0 parser, 1 decoder, 2 sink
};

void PrintTo(const CreationRow& row, std::ostream* out) { *out << row.name; }

class ComponentCreationFailure : public ManagerTest, public ::testing::WithParamInterface<CreationRow> {};

TEST_P(ComponentCreationFailure, KeepsNoneAndInitStillSucceeds) {
  std::atomic<HRESULT>* results[] = {&control->createParser, &control->createDecoder, &control->createSink};
  results[GetParam().failing]->store(E_OUTOFMEMORY);
  // A component fault in Release is swallowed, and the reference cleared all the same.
  control->releaseThrows = true;
  QRXSentrelMgr& m = Manager();
  EXPECT_EQ(m.Init(), S_OK);
  control->releaseThrows = false;
  EXPECT_TRUE(m.initialised());
  EXPECT_EQ(m.parser(), nullptr);
  EXPECT_EQ(m.decoder(), nullptr);
  EXPECT_EQ(m.sink(), nullptr);
  EXPECT_EQ(control->live, 0);
  EXPECT_EQ(m.LoadSTDisplay(1), S_OK);
  EXPECT_EQ(m.LoadOptions(1), E_FAIL);
  // Without components every datagram is dropped before the parser.
  const BYTE datagram[1] = {0x30};
  m.ProcessDatagram(datagram, 1);
  EXPECT_EQ(control->parseCalls, 0);
  EXPECT_TRUE(control->Log().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, ComponentCreationFailure,
                         ::testing::Values(CreationRow{"parser", 0}, CreationRow{"decoder", 1},
                                           CreationRow{"sink", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, OverlappingFirstInitsCreateOnce) {
  QRXSentrelMgr& m = Manager();
  const LONG locks = ModuleLockCount();
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (m.Init() != S_OK) ++failures;
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(control->live, 3);
  EXPECT_EQ(control->Log(), (Entries{"SetManager"}));
  EXPECT_EQ(ModuleLockCount(), locks + 5);
}

TEST_F(ManagerTest, DisplayRequestsPassToTheSink) {
  QRXSentrelMgr& m = Manager();
  ASSERT_EQ(m.Init(), S_OK);
  control->showAlertDisplay = E_ACCESSDENIED;
  control->showOptions = S_FALSE;
  EXPECT_EQ(m.LoadSTDisplay(7), E_ACCESSDENIED);
  EXPECT_EQ(m.LoadOptions(-2), S_FALSE);
  EXPECT_EQ(control->Log(), (Entries{"SetManager", "ShowAlertDisplay 7", "ShowOptions -2"}));
}

TEST_F(ManagerTest, ReloadSettingsReadsTheThreeValues) {
  QRXSentrelMgr& m = Manager();
  IUpdateSettings* update = &m;
  EXPECT_EQ(update->ReloadSettings(), S_OK);
  EXPECT_EQ(m.statusNotify(), 0);
  EXPECT_EQ(m.whenQRXMon(), 0);
  EXPECT_EQ(m.launchQRX(), 0);
  SetSetting(kValueStatusNotify, "2");
  SetSetting(kValueWhenQRXMon, "1");
  SetSetting(kValueLaunchQRX, "-5");
  EXPECT_EQ(update->ReloadSettings(), S_OK);
  EXPECT_EQ(m.statusNotify(), 2);
  EXPECT_EQ(m.whenQRXMon(), 1);
  EXPECT_EQ(m.launchQRX(), -5);
}

TEST_F(ManagerTest, InitReadsTheSettings) {
  SetSetting(kValueStatusNotify, "1");
  QRXSentrelMgr& m = Manager();
  EXPECT_EQ(m.statusNotify(), 0);
  ASSERT_EQ(m.Init(), S_OK);
  EXPECT_EQ(m.statusNotify(), 1);
}

}  // namespace

namespace {

// With the trap service usable, the listener is the trap-service one, whose start needs the
// installation directory: without it the first-time work fails and is run again later.
// The trap service stays open for the rest of a process once opened, so this runs in a
// child process of its own.
TEST_F(ManagerTest, MissingHomeFailsInitUntilItIsSet) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto scenario = [this] {
    std::string problems;
    auto check = [&problems](bool ok, const char* what) {
      if (!ok) problems += std::string(what) + "; ";
    };
    sentrel::platform::UniqueHkey key;
    RegCreateKeyA(HKEY_LOCAL_MACHINE, sentrel::platform::kTrapServiceParametersKey, key.put());
    const DWORD enabled = 1;
    RegSetValueExA(key.get(), sentrel::platform::kTrapServiceEnabledValue, 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&enabled), sizeof enabled);
    const std::string socket = registry.directory() + "/relay.sock";
    RegSetValueExA(key.get(), sentrel::platform::kTrapServiceSocketValue, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(socket.c_str()), static_cast<DWORD>(socket.size() + 1));

    QRXSentrelMgr& m = Manager();
    const LONG locks = ModuleLockCount();
    check(m.Init() == kInitHomeNotFound, "first Init did not report the missing home");
    check(!m.initialised(), "initialised after a failed Init");
    check(control->live == 3, "components of the failed attempt not kept");

    SettingsStore store;
    store.WriteValue(kValueSentrelHome, ("C:" + registry.directory()).c_str());
    check(m.Init() == S_OK, "second Init failed");
    check(m.initialised(), "not initialised after the second Init");
    // The first attempt's components are kept, not made again, and the sink was told of
    // the manager once.
    check(control->live == 3, "components made again");
    check(control->Log() == Entries{"SetManager"}, "SetManager not called exactly once");
    check(ModuleLockCount() == locks + 3, "server locks");
    manager.reset();
    std::fprintf(stderr, "%s\n", problems.c_str());
    std::_Exit(problems.empty() ? 0 : 1);
  };
  EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
