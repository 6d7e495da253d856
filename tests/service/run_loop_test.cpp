// The run loop's end: a local server ends with 1 when its last lock goes, a service only on
// a stop request. Each case runs RunServer in a forked child with a stand-in class table,
// so no manager is built.
#include "manager/server_lock.h"
#include "platform/module.h"
#include "service/service_control.h"
#include "service/service_module.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ostream>
#include <thread>

namespace {

using sentrel::service::ClassTableEntry;
using sentrel::service::Module;

// A class object that is only a reference count; the run loop needs nothing else of it.
class StandInClassObject final : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    *out = this;
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
};

StandInClassObject standIn;
const CLSID kStandInClsid = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};

HRESULT CreateStandIn(IUnknown** out) {
  *out = &standIn;
  return S_OK;
}
HRESULT NoRegistry(bool) { return S_OK; }

ClassTableEntry standInTable[] = {{&kStandInClsid, &NoRegistry, &CreateStandIn, 0}, {nullptr, nullptr, nullptr, 0}};

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

// Runs `scenario` on a helper thread and RunServer on the child's main thread; gives the
// child's exit status and what it wrote.
int RunServerInChild(bool asService, void (*scenario)(), std::string* output) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return -2;
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    sentrel::service::InitModule(standInTable, nullptr, 100);
    Module().runAsService.store(asService);
    LockModule();  // a client's reference, which the scenario lets go
    std::thread(scenario).detach();
    sentrel::service::RunServer();
  }
  ::close(pipeFds[1]);
  char buffer[256];
  ssize_t n = 0;
  // Bounded: the child ends itself, and is killed after ten seconds otherwise.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) output->append(buffer, static_cast<size_t>(n));
  ::close(pipeFds[0]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RunLoop, LocalServerEndsWithOneWhenItsLastLockGoes) {
  std::string output;
  const int code = RunServerInChild(false, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Say("unlocking\n");
    UnlockModule();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    Say("still running\n");
  }, &output);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, "Service started\nunlocking\n");
}

TEST(RunLoop, ServiceIgnoresTheLastLockAndEndsWithOneOnStop) {
  std::string output;
  const int code = RunServerInChild(true, [] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    UnlockModule();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Say("stopping\n");
    sentrel::service::ServiceControlHandler(SERVICE_CONTROL_STOP);
  }, &output);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(output, "stopping\n");
}

struct ControlRow {
  const char* name;
  DWORD code;
  const char* logged;
};

void PrintTo(const ControlRow& row, std::ostream* out) { *out << row.name; }

class ControlCodes : public ::testing::TestWithParam<ControlRow> {};

TEST_P(ControlCodes, OnlyUnknownCodesAreLogged) {
  sentrel::service::InitModule(standInTable, nullptr, 100);
  Module().runAsService.store(false);
  ::testing::internal::CaptureStdout();
  sentrel::service::ServiceControlHandler(GetParam().code);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(Table, ControlCodes,
                         ::testing::Values(ControlRow{"Pause", SERVICE_CONTROL_PAUSE, ""},
                                           ControlRow{"Continue", SERVICE_CONTROL_CONTINUE, ""},
                                           ControlRow{"Interrogate", SERVICE_CONTROL_INTERROGATE, ""},
                                           ControlRow{"Shutdown", SERVICE_CONTROL_SHUTDOWN, ""},
                                           ControlRow{"Unknown6", 6, "Bad service request\n"},
                                           ControlRow{"Unknown200", 200, "Bad service request\n"}),
                         [](const ::testing::TestParamInfo<ControlRow>& info) { return std::string(info.param.name); });

TEST(NextSwitch, WalksToTheCharacterAfterEachSwitchCharacter) {
  const char* line = "/usr/my-tools/QRX -Embedding";
  const char* first = sentrel::service::NextSwitch(line, "-/");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "usr/my-tools/QRX -Embedding");
  const char* dash = sentrel::service::NextSwitch(sentrel::service::NextSwitch(first, "-/"), "-/");
  EXPECT_STREQ(dash, "tools/QRX -Embedding");
  EXPECT_EQ(sentrel::service::NextSwitch("no switches", "-/"), nullptr);
  EXPECT_EQ(sentrel::service::NextSwitch(nullptr, "-/"), nullptr);
}

}  // namespace
