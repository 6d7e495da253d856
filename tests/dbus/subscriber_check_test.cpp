// Advise over the bus takes only an object that really implements IQRXSentrelMgrEvents: the
// server asks the client's object (its introspection data) through the bus, within the
// call bound. A path where nothing listens, an object of another interface, or a client
// that does not answer at all (busctl, blocked in its own call) is refused with
// CONNECT_E_CANNOTCONNECT, and so never ends the walks of the subscribers after it. While
// the server waits on one client's object, the other clients' calls are answered.
#include "dbus/bus_environment.h"
#include "dbus/child_process.h"
#include "dbus/raw_bus_client.h"
#include "dbus/silent_bus_client.h"
#include "platform/com_ptr.h"
#include "platform/dbus.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace sentrel::testing;
using sentrel::platform::ComPtr;

struct NotASinkCase {
  const char* name;
  const char* sinkPath;  // advised by the raw client, which exports /Other and /Incomplete
};

void PrintTo(const NotASinkCase& row, std::ostream* out) { *out << row.name; }

class SubscriberCheckTest : public NoServerLeftTest {
 protected:
  ComPtr<IQRXSentrelMgr> Create() {
    ComPtr<IQRXSentrelMgr> manager;
    EXPECT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr,
                               manager.put_void()),
              S_OK);
    return manager;
  }

  // A real subscriber process after the refused one: it hears the event Init fires only if
  // nothing before it in the walk ends the walk.
  void ExpectALaterSubscriberHearsEvents(IQRXSentrelMgr* manager) {
    ChildProcess subscriber({BinaryDir() + "/dbus-test-client", "S_OK"});
    const std::string ready = subscriber.ReadLine(15s).value_or("no answer");
    ASSERT_EQ(ready.rfind("ready", 0), 0u) << ready;
    ASSERT_EQ(manager->Init(), S_OK);
    EXPECT_TRUE(subscriber.ReadLineStartingWith("AlertTrigger", 5s));
    subscriber.CloseStdin();
    EXPECT_EQ(subscriber.Wait(5s), 0);
  }
};

class NotASinkTest : public SubscriberCheckTest, public ::testing::WithParamInterface<NotASinkCase> {};

TEST_P(NotASinkTest, IsRefusedAndDoesNotSilenceLaterSubscribers) {
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  RawBusClient client;
  client.Export("/Other", "org.example.Printer", {"Print"});
  // The event interface's name, but not its methods.
  client.Export("/Incomplete", std::string(kBusName) + ".IQRXSentrelMgrEvents", {"AlertTrigger"}, "isi");
  const std::string instance = client.CreateInstance();
  ASSERT_FALSE(instance.empty());
  const auto [hr, cookie] = client.Advise(instance, GetParam().sinkPath);
  EXPECT_EQ(hr, CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  ExpectALaterSubscriberHearsEvents(manager.get());
}

INSTANTIATE_TEST_SUITE_P(Objects, NotASinkTest,
                         ::testing::Values(NotASinkCase{"NothingAtThePath", "/Nowhere"},
                                           NotASinkCase{"AnotherInterface", "/Other"},
                                           NotASinkCase{"TheInterfaceWithoutItsMethods", "/Incomplete"},
                                           NotASinkCase{"ALongerPathBelowAnObject", "/Other/Child"}),
                         [](const ::testing::TestParamInfo<NotASinkCase>& info) { return std::string(info.param.name); });

TEST_F(SubscriberCheckTest, AnObjectWithTheEventInterfaceIsTakenAndHearsEvents) {
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  RawBusClient client;
  client.ExportEventSink("/Events");
  const std::string instance = client.CreateInstance();
  ASSERT_FALSE(instance.empty());
  const auto [hr, cookie] = client.Advise(instance, "/Events");
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(cookie, 0u);
  ExpectALaterSubscriberHearsEvents(manager.get());
}

TEST_F(SubscriberCheckTest, BusctlAdvisingAPathOfItsOwnIsRefusedWithinTheCallBound) {
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  const std::string busctl = "busctl --address=" + BusEnvironment::bus().address() + " ";
  const std::string classPath = sentrel::platform::LocalServerClassPath(CLSID_QRXSentrelMgr);
  const std::string created =
      RunCommand(busctl + "call " + kBusName + " " + classPath + " " + kBusName + ".IClassFactory CreateInstance");
  const std::size_t quote = created.find('"');
  ASSERT_NE(quote, std::string::npos) << created;
  const std::string path = created.substr(quote + 1, created.find('"', quote + 1) - quote - 1);
  // busctl serves no objects and answers nothing while it waits for its own call.
  EXPECT_EQ(RunCommand(busctl + "call " + kBusName + " " + path + " " + kBusName +
                       ".IConnectionPoint Advise o /Sink/1"),
            "iu " + std::to_string(static_cast<std::int32_t>(CONNECT_E_CANNOTCONNECT)) + " 0\n");
  ExpectALaterSubscriberHearsEvents(manager.get());
}

TEST_F(SubscriberCheckTest, AnAdviseWaitingOnAnObjectThatNeverAnswersHoldsUpNoOtherClient) {
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  RawBusClient client;
  client.ExportEventSink("/Events");
  const std::string instance = client.CreateInstance();
  ASSERT_FALSE(instance.empty());
  SilentBusClient silent(BusEnvironment::bus().address(), instance, "/Sink");
  ASSERT_TRUE(silent.connected());
  // The server is asking the silent client's object now, and gets no answer.
  ASSERT_TRUE(silent.WasCalled(30s));
  const auto [hr, cookie] = client.Advise(instance, "/Events");
  EXPECT_EQ(hr, S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(manager->Init(), S_OK);
  EXPECT_EQ(silent.AdvisesAnswered(), 0u) << "the other client's calls waited for the silent client's check";
  // At the call bound the silent client's object is refused.
  const auto answers = silent.AwaitAdvises(1, 30s);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].first, CONNECT_E_CANNOTCONNECT);
  ExpectALaterSubscriberHearsEvents(manager.get());
}

TEST_F(SubscriberCheckTest, AClientsAdvisesBeyondFourWaitingOnesAreRefusedAtOnce) {
  ComPtr<IQRXSentrelMgr> manager = Create();
  ASSERT_TRUE(manager);
  RawBusClient client;
  const std::string instance = client.CreateInstance();
  ASSERT_FALSE(instance.empty());
  SilentBusClient silent(BusEnvironment::bus().address(), instance, "/Sink", 5);
  ASSERT_TRUE(silent.connected());
  const auto answers = silent.AwaitAdvises(5, 30s);
  ASSERT_EQ(answers.size(), 5u);
  // The fifth is answered first, while the four before it still wait on their checks.
  EXPECT_EQ(answers[0], std::make_pair(HRESULT{CONNECT_E_ADVISELIMIT}, DWORD{0}));
  for (std::size_t i = 1; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i], std::make_pair(HRESULT{CONNECT_E_CANNOTCONNECT}, DWORD{0})) << "answer " << i;
  }
  ExpectALaterSubscriberHearsEvents(manager.get());
}

}  // namespace
