// The COM local server over D-Bus, end to end: activation with -Embedding, one object for
// every client, events through real subscriber processes in slot order, S_FALSE and a silent
// subscriber ending a walk, a killed client's clean-up and the server's end, busctl calls.
#include "dbus/child_process.h"
#include "dbus/bus_environment.h"
#include "dbus/private_bus.h"
#include "manager/interfaces.h"
#include "platform/com_ptr.h"
#include "platform/dbus.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace sentrel::testing;
using sentrel::platform::ComPtr;

// Drives one activated server from two sides: this process calls it through a COM proxy or busctl,
// while child processes subscribe to its events and print what they receive. A test starts its
// subscribers first, one after the other, because the order in which they become ready is the
// order the events are expected in. It then obtains the manager, triggers events with Init or
// Stop, and reads the children's output lines to see who was called, with what and when. The
// server lives as long as a client holds a reference, so the scope of each proxy matters.
class LocalServerTest : public NoServerLeftTest {
 protected:
  // A failed activation is recorded without stopping the test and leaves the pointer null, so
  // callers assert on it before using it.
  ComPtr<IQRXSentrelMgr> Create() {
    ComPtr<IQRXSentrelMgr> manager;
    EXPECT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr,
                               manager.put_void()),
              S_OK);
    return manager;
  }

  // Returns only after the child's ready line or a 15 s timeout, so two calls in a row fix the
  // subscription order. A missing line is a non-fatal failure, and the child is returned all the
  // same.
  std::unique_ptr<ChildProcess> Subscriber(const char* answer, const char* delayMs = "0") {
    auto child = std::make_unique<ChildProcess>(
        std::vector<std::string>{BinaryDir() + "/dbus-test-client", answer, delayMs});
    std::optional<std::string> ready = child->ReadLine(15s);
    EXPECT_TRUE(ready && ready->rfind("ready", 0) == 0) << (ready ? *ready : "no answer");
    return child;
  }
};

TEST_F(LocalServerTest, ActivationStartsTheLocalServerWithEmbeddingAndItEndsWithItsLastReference) {
  EXPECT_EQ(sentrel::platform::LocalServerBusName(CLSID_QRXSentrelMgr), kBusName);
  const std::string log = BusEnvironment::bus().directory() + "/server.log";
  // A log left by an earlier activation would otherwise supply the first line read below.
  std::filesystem::remove(log);
  {
    ComPtr<IQRXSentrelMgr> manager = Create();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(NameOwned());
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "started -Embedding");
    EXPECT_EQ(manager->LoadSTDisplay(1), S_OK);
    EXPECT_EQ(manager->LoadSTDisplay(0), S_FALSE);
    EXPECT_EQ(manager->LoadOptions(7), E_INVALIDARG);
    ComPtr<IUpdateSettings> settings;
    ASSERT_EQ(manager.As(IID_IUpdateSettings, &settings), S_OK);
    EXPECT_EQ(settings->ReloadSettings(), S_FALSE);
    // A copy is one more reference on the server; the server stays while any is held.
    ComPtr<IQRXSentrelMgr> copy = manager;
    manager.Reset();
    settings.Reset();
    // Only copy holds a reference now; the pause gives a server that ended too early time to lose
    // its name before the check.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(NameOwned());
    EXPECT_EQ(copy->Stop(), S_OK);
  }
}

TEST_F(LocalServerTest, IDispatchOnTheProxyInvokesByNameAndDispid) {
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(manager.As(IID_IDispatch, &dispatch), S_OK);
  // Lower case on purpose: the lookup has to ignore case, as IDispatch names do.
  sentrel::platform::Bstr name = sentrel::platform::Bstr::FromUtf8("loadstdisplay");
  LPOLESTR names[] = {name.get()};
  DISPID dispid = 0;
  ASSERT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, names, 1, 0, &dispid), S_OK);
  EXPECT_EQ(dispid, DISPID_LoadSTDisplay);
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = 0;
  DISPPARAMS params{&argument, nullptr, 1, 0};
  // The argument 0 makes the method answer S_FALSE, as in the direct call; getting it back shows
  // that both the argument and a success code other than S_OK pass through Invoke.
  EXPECT_EQ(dispatch->Invoke(dispid, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_FALSE);
  EXPECT_EQ(dispatch->Invoke(99, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST_F(LocalServerTest, TwoClientProcessesShareTheObjectAndHearEventsInSlotOrder) {
  auto first = Subscriber("S_OK");
  auto second = Subscriber("S_OK");
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  ASSERT_EQ(manager->Init(), S_OK);
  // One Init reached both: the two processes subscribed to the same object.
  std::optional<std::string> a = first->ReadLineStartingWith("AlertTrigger", 5s);
  std::optional<std::string> b = second->ReadLineStartingWith("AlertTrigger", 5s);
  ASSERT_TRUE(a && b);
  const Event atFirst = ParseEvent(*a);
  const Event atSecond = ParseEvent(*b);
  EXPECT_EQ(atFirst.args, (std::vector<std::string>{"1", "server-a", "1"}));
  EXPECT_EQ(atSecond.args, atFirst.args);
  // The two values come from different processes; the subscriber that was ready first must have
  // the smaller one.
  EXPECT_LT(atFirst.at, atSecond.at);
  ASSERT_EQ(manager->Stop(), S_OK);
  a = first->ReadLineStartingWith("ServerHealth", 5s);
  b = second->ReadLineStartingWith("ServerHealth", 5s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ParseEvent(*a).args, (std::vector<std::string>{"server-b", "2"}));
  EXPECT_LT(ParseEvent(*a).at, ParseEvent(*b).at);
  for (ChildProcess* child : {first.get(), second.get()}) {
    // End of input tells the client to finish; it then reports its result and exits with 0.
    child->CloseStdin();
    EXPECT_EQ(child->ReadLineStartingWith("done", 5s).value_or(""), "done 0x00000000");
    EXPECT_EQ(child->Wait(5s), 0);
  }
}

// A subscriber answering S_FALSE, or one that does not answer in time, ends the walk; the
// next event starts afresh from the first slot.
struct WalkEndCase {
  const char* name;
  // Passed to the client as text, either a name or hexadecimal digits: 80004005 is E_FAIL.
  const char* answer;
  const char* delayMs;
};

void PrintTo(const WalkEndCase& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class WalkEndTest : public LocalServerTest, public ::testing::WithParamInterface<WalkEndCase> {};

TEST_P(WalkEndTest, TheFirstSubscribersAnswerEndsTheWalk) {
  auto first = Subscriber(GetParam().answer, GetParam().delayMs);
  auto second = Subscriber("S_OK");
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  // The first argument counts the Init calls, so the first subscriber must see 1 and then 2. The
  // second round shows that its answer ended only that walk and did not cost it its subscription.
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(manager->Init(), S_OK);
    std::optional<std::string> a = first->ReadLineStartingWith("AlertTrigger", 5s);
    ASSERT_TRUE(a);
    EXPECT_EQ(ParseEvent(*a).args[0], std::to_string(round));
    // The walk is over when Init returns: the second subscriber would have printed by now.
    EXPECT_FALSE(second->ReadLineStartingWith("AlertTrigger", 300ms));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, WalkEndTest,
                         ::testing::Values(WalkEndCase{"AnswersSFalse", "S_FALSE", "0"},
                                           WalkEndCase{"AnswersFailure", "80004005", "0"},
                                           WalkEndCase{"AnswersTooLate", "S_OK", "3000"}),
                         [](const ::testing::TestParamInfo<WalkEndCase>& info) { return std::string(info.param.name); });

TEST_F(LocalServerTest, AKilledClientIsDroppedAndTheServerEndsWhenTheLastClientGoes) {
  auto doomed = Subscriber("S_OK");
  auto survivor = Subscriber("S_OK");
  {
    ComPtr<IQRXSentrelMgr> manager = Create();
    ASSERT_TRUE(manager);
    // SIGKILL leaves the client no chance to unsubscribe, so the server can learn of its end only
    // from the bus.
    doomed->Signal(SIGKILL);
    doomed->Wait(5s);
    // Once the server has heard the client left, its subscription no longer ends walks.
    bool reached = false;
    // The server hears of the death at some later moment, and until then a walk may stop at the
    // dead first slot. Init is therefore repeated, with up to 100 ms of waiting each time, for at
    // most 50 rounds or about 5 s.
    for (int i = 0; i < 50 && !reached; ++i) {
      ASSERT_EQ(manager->Init(), S_OK);
      reached = survivor->ReadLineStartingWith("AlertTrigger", 100ms).has_value();
    }
    EXPECT_TRUE(reached);
  }
  // The manager proxy is gone here, so the survivor's subscription alone keeps the server running.
  EXPECT_TRUE(NameOwned());
  // The survivor is the last client; killed too, it leaves no reference behind.
  survivor->Signal(SIGKILL);
  survivor->Wait(5s);
}

TEST_F(LocalServerTest, BusctlReachesInitAndReloadSettingsAndIntrospectionShowsTheContract) {
  // Each busctl process leaves the bus after its call, so this reference keeps the object alive
  // from one command to the next.
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  const std::string busctl = "busctl --address=" + BusEnvironment::bus().address() + " ";
  const std::string classPath = sentrel::platform::LocalServerClassPath(CLSID_QRXSentrelMgr);
  // Object path elements allow only letters, digits and underscores, hence the CLSID without
  // braces or hyphens.
  EXPECT_EQ(classPath, "/CLSID/24BD9260D6124BB0A4B481378257091C");
  const std::string created =
      RunCommand(busctl + "call " + kBusName + " " + classPath + " " + kBusName + ".IClassFactory CreateInstance");
  const std::size_t quote = created.find('"');
  ASSERT_EQ(created.rfind("io 0 \"", 0), 0u) << created;
  // The reply reads like io 0 "/a/b": signature, HRESULT, quoted path. The quotes are then at 5
  // and 10, so 10 - 5 - 1 = 4 characters are taken from position 6.
  const std::string path = created.substr(quote + 1, created.find('"', quote + 1) - quote - 1);
  EXPECT_EQ(RunCommand(busctl + "call " + kBusName + " " + path + " " + kBusName + ".IQRXSentrelMgr Init"), "i 0\n");
  EXPECT_EQ(RunCommand(busctl + "call " + kBusName + " " + path + " " + kBusName + ".IUpdateSettings ReloadSettings"),
            "i 1\n");
  // This is E_INVALIDARG, 0x80070057, read as a signed 32-bit number.
  EXPECT_EQ(RunCommand(busctl + "call " + kBusName + " " + path + " " + kBusName + ".IQRXSentrelMgr LoadOptions i 3"),
            "i -2147024809\n");
  // The path stays the object's: a second CreateInstance hands out the same one.
  const std::string again =
      RunCommand(busctl + "call " + kBusName + " " + classPath + " " + kBusName + ".IClassFactory CreateInstance");
  EXPECT_EQ(again, created);
  const std::string xml = RunCommand(busctl + "call " + kBusName + " " + path + " org.freedesktop.DBus.Introspectable Introspect");
  // busctl prints the document as one quoted string and escapes its inner quotes, so the
  // backslashes are part of the text searched for.
  for (const char* part : {"IQRXSentrelMgr", "IUpdateSettings", "IConnectionPoint", "name=\\\"bShow\\\"",
                           "name=\\\"pUnkSink\\\"", "name=\\\"hr\\\""}) {
    EXPECT_NE(xml.find(part), std::string::npos) << part;
  }
}

}  // namespace
