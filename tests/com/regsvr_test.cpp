// sentrel-regsvr run as a real process against the test server library and a temporary
// registry: messages, exit codes, /u and /s.
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "support/temp_registry.h"
#include "server/test_server.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Starts the registration tool through a shell, collects its standard output and exit code, and
// checks its effect by opening the class key from the test process. The tool and the test must
// therefore see the same registry, which the fixture sets up before the tool runs. The exit code
// tells the failures apart: 1 for bad arguments, 3 for a library that does not load, 4 for a
// missing entry point and 5 for a registration that reports an error.
struct RunResult {
  int exitCode;
  std::string output;
};

RunResult RunRegsvr(const std::string& arguments) {
  // Standard error is discarded, so the output holds only what the tool writes to standard output.
  const std::string command = std::string(SENTREL_REGSVR_PATH) + " " + arguments + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  // The -1 remains if the process cannot be started, and no expected exit code equals it.
  RunResult result{-1, {}};
  if (pipe == nullptr) return result;
  char buffer[512];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Called only after reading to the end of the output, so the tool is not cut off while still
  // writing; it then waits for the tool to finish.
  const int status = ::pclose(pipe);
  // An exit code exists only after a normal exit, so an end by signal is reported as -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool ClassKeyExists() {
  sentrel::platform::UniqueHkey key;
  const std::string subKey = "CLSID\\" + sentrel::platform::GuidToString(CLSID_TestCounter) + "\\InprocServer32";
  return RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

class Regsvr : public ::testing::Test {
 protected:
  sentrel::testing::TempRegistry registry;
  const std::string library = SENTREL_TEST_SERVER_PATH;
};

TEST_F(Regsvr, RegistersThenUnregisters) {
  RunResult r = RunRegsvr(library);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "DllRegisterServer in " + library + " succeeded.\n");
  EXPECT_TRUE(ClassKeyExists());

  // What it registered is what activation then loads.
  sentrel::platform::ComPtr<ITestCounter> counter;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             counter.put_void()),
            S_OK);

  r = RunRegsvr("/u " + library);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "DllUnregisterServer in " + library + " succeeded.\n");
  EXPECT_FALSE(ClassKeyExists());
}

TEST_F(Regsvr, SilentPrintsNothing) {
  RunResult r = RunRegsvr("/s " + library);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "");
  // The silent switch drops the message only; the registration itself still takes place.
  EXPECT_TRUE(ClassKeyExists());
}

TEST_F(Regsvr, FailureReportsTheCode) {
  ::setenv("SENTREL_TEST_REGISTER_FAIL", "1", 1);
  // The child process inherits the variable set above. It is removed before the checks, so a
  // failed check cannot leave it set for later tests.
  RunResult r = RunRegsvr(library);
  ::unsetenv("SENTREL_TEST_REGISTER_FAIL");
  EXPECT_EQ(r.exitCode, 5);
  EXPECT_EQ(r.output, "DllRegisterServer in " + library + " failed. The error code was 0x80070005\n");
  EXPECT_FALSE(ClassKeyExists());
}

TEST_F(Regsvr, LoadAndEntryFailuresAndBadArguments) {
  EXPECT_EQ(RunRegsvr("/nonexistent/libnothing.so").exitCode, 3);
  RunResult r = RunRegsvr(SENTREL_TEST_NOENTRY_PATH);
  EXPECT_EQ(r.exitCode, 4);
  // Only the fixed part of the message is searched for, without its surrounding text.
  EXPECT_NE(r.output.find("entry-point DllRegisterServer was not found"), std::string::npos);
  EXPECT_EQ(RunRegsvr("").exitCode, 1);
  EXPECT_EQ(RunRegsvr("/x " + library).exitCode, 1);
}

}  // namespace
