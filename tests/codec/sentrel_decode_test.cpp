// sentrel-decode run as a real process on the captured traps and on broken input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct ToolRun {
  int status;
  std::string out;
};

// The tool sits beside this test program in <build>/bin; SENTREL_BINARY_DIR says so too.
std::string Tool() {
  if (const char* dir = std::getenv("SENTREL_BINARY_DIR")) return std::string(dir) + "/bin/sentrel-decode";
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sentrel-decode").string();
}

std::string Fixture(const char* name) {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/tests/fixtures/" + name;
}

ToolRun RunTool(const std::string& args) {
  ToolRun run{-1, {}};
  FILE* pipe = popen(("timeout 10 " + Tool() + " " + args + " 2>/dev/null").c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SentrelDecode : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(Tool())) GTEST_SKIP() << "sentrel-decode not built: " << Tool();
  }
};

TEST_F(SentrelDecode, PrintsRecordAndDecodedFieldsOfACapturedTrap) {
  const ToolRun run = RunTool(Fixture("pet-temperature.bin"));
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find(".iso.org.dod.internet.private.enterprises.3183.1.1\n"), std::string::npos);
  EXPECT_NE(run.out.find("65801 (0x00010109)"), std::string::npos);
  EXPECT_NE(run.out.find("192.0.2.10"), std::string::npos);
  EXPECT_NE(run.out.find("Upper Critical - going high"), std::string::npos);
}

TEST_F(SentrelDecode, JsonFromStdinNamesEveryDecodedField) {
  const ToolRun run = RunTool("--json - < " + Fixture("pet-power-supply.bin"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("{\"record\":{\"version\":\"1.0\"", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("{\"name\":\"Event Offset\",\"value\":\"Power Supply Failure detected\"}"), std::string::npos);
}

TEST_F(SentrelDecode, HexWithAndWithoutSpacesAndTheFailingStep) {
  EXPECT_EQ(RunTool("--hex '30 03 02 01 01'").out, "parse failed: version: unsupported SNMP version at offset 2\n");
  EXPECT_EQ(RunTool("--hex 3003020101").status, 1);
  EXPECT_EQ(RunTool("--hex '30 0'").status, 2);
  EXPECT_EQ(RunTool("").status, 2);
}

}  // namespace
