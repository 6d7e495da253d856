// sentrel-decode run as a real process on the captured traps and on broken input.
#include "ber_builder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// `status` is the exit code, or -1 if the pipe could not be opened or the shell did not exit
// normally.
struct ToolRun {
  int status;
  std::string out;
};

// The tool sits beside this test program in <build>/bin; SENTREL_BINARY_DIR says so too.
std::string Tool() {
  if (const char* dir = std::getenv("SENTREL_BINARY_DIR")) return std::string(dir) + "/bin/sentrel-decode";
  // Resolves this program's own path, so the result does not depend on the working directory.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "sentrel-decode").string();
}

// Without the variable the path is relative, so the tests must then be started from the top of the
// source tree.
std::string Fixture(const char* name) {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/tests/fixtures/" + name;
}

// Runs the tool through the shell with `args` pasted in as they are. Callers can therefore
// redirect input and must quote for themselves, and a path with spaces would split. The 10 second
// timeout keeps a hanging tool from blocking the run. Standard error is dropped unless asked for,
// so exact comparisons of `out` see standard output alone.
ToolRun RunTool(const std::string& args, bool withStderr = false) {
  ToolRun run{-1, {}};
  FILE* pipe = popen(("timeout 10 " + Tool() + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
  // Called after the loop has read to end of file, so the tool cannot be stuck on a full pipe
  // while pclose waits for it.
  const int status = pclose(pipe);
  // pclose returns a wait status, not an exit code, so it has to be unpacked before it is compared
  // with 0, 1 or 2.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class SentrelDecode : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so a build without the tool reports
    // skipped tests, not failures.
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
  // "-" makes the tool read standard input, which the shell redirects from the fixture.
  const ToolRun run = RunTool("--json - < " + Fixture("pet-power-supply.bin"));
  EXPECT_EQ(run.status, 0);
  // rfind with position 0 can match only at the very start, so this is a starts-with check.
  EXPECT_EQ(run.out.rfind("{\"record\":{\"version\":\"1.0\"", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("{\"name\":\"Event Offset\",\"value\":\"Power Supply Failure detected\"}"), std::string::npos);
}

TEST_F(SentrelDecode, HexWithAndWithoutSpacesAndTheFailingStep) {
  // The bytes are a sequence of length 3 holding INTEGER 1. Version 1 stands for SNMPv2c, which is
  // refused at offset 2, where the INTEGER begins. The message is expected on standard output.
  EXPECT_EQ(RunTool("--hex '30 03 02 01 01'").out, "parse failed: version: unsupported SNMP version at offset 2\n");
  EXPECT_EQ(RunTool("--hex 3003020101").status, 1);
  // Status 1 above means the bytes were read but do not parse. Status 2 means there was nothing
  // usable to parse: here an incomplete hex byte, below no arguments.
  EXPECT_EQ(RunTool("--hex '30 0'").status, 2);
  EXPECT_EQ(RunTool("").status, 2);
}

TEST_F(SentrelDecode, SeveralFilesEachUnderTheirNameAndAnUnreadableOneNamedWithWhy) {
  const std::string missing = ::testing::TempDir() + "/no-such-trap.bin";
  // The two unreadable inputs stand between two good ones, so output for the last file shows that
  // the tool went on. A directory fails with a different reason than a missing file.
  const ToolRun run = RunTool(Fixture("pet-temperature.bin") + " " + missing + " " + ::testing::TempDir() + " " +
                                  Fixture("pet-power-supply.bin"),
                              true);
  EXPECT_EQ(run.status, 2) << "an input could not be read";
  // Standard error is merged into `out` here, and its place among the regular output is not fixed,
  // so the checks search for each piece without relying on their order.
  EXPECT_NE(run.out.find("==> " + Fixture("pet-temperature.bin") + " <==\nTrap record\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n==> " + Fixture("pet-power-supply.bin") + " <==\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Power Supply Failure detected"), std::string::npos) << "went on after the failures";
  EXPECT_NE(run.out.find("sentrel-decode: cannot read " + missing + ": No such file or directory\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("sentrel-decode: cannot read " + ::testing::TempDir() + ": Is a directory\n"), std::string::npos)
      << run.out;
}

TEST_F(SentrelDecode, JsonForSeveralFilesNamesTheFileInEachObject) {
  const ToolRun run = RunTool("--json " + Fixture("pet-temperature.bin") + " - < " + Fixture("pet-power-supply.bin"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.find("{\"file\":\"" + Fixture("pet-temperature.bin") + "\",\"record\":"), 0u) << run.out;
  // The newline in front shows that each object starts on a line of its own; standard input goes
  // by the name "-".
  EXPECT_NE(run.out.find("\n{\"file\":\"-\",\"record\":"), std::string::npos) << run.out;
}

// Far more than any datagram on standard input: read up to the limit only, then refused.
TEST_F(SentrelDecode, ReadsNoMoreThanTheLargestDatagramItAccepts) {
  // /dev/zero never ends, so a tool that reads to end of file would not print this message before
  // the timeout stops it.
  const ToolRun run = RunTool("- < /dev/zero");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "parse failed: message: input too long at offset 65535\n");
}

// What the PET binding holds, and what is said when it is missing or short.
struct PetBindingRow {
  // Used both as the test name and as the name of the temporary file, so rows do not overwrite
  // each other's input.
  const char* name;
  ber_build::Bytes bindings;
  int generic;
  int status;
  // A piece of the output that must appear, not the whole of it.
  const char* shown;
};

void PrintTo(const PetBindingRow& row, std::ostream* out) { *out << row.name; }

// Deriving from SentrelDecode keeps its SetUp, so these cases are skipped too when the tool is not
// built.
class SentrelDecodePetBinding : public SentrelDecode, public ::testing::WithParamInterface<PetBindingRow> {};

TEST_P(SentrelDecodePetBinding, ShowsItsTypeAndLengthAndSaysPlainlyWhenItIsNotAPet) {
  using namespace ber_build;
  // Starts from a well-formed trap and replaces only the bindings and the generic trap, so the row
  // alone decides the outcome.
  TrapParts parts;
  parts.bindings = GetParam().bindings;
  parts.generic = Integer(GetParam().generic);
  const std::string path = ::testing::TempDir() + "/" + GetParam().name + ".bin";
  const Bytes message = parts.Message();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the tool opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(message.data()),
                                              static_cast<std::streamsize>(message.size()));
  const ToolRun run = RunTool(path);
  EXPECT_EQ(run.status, GetParam().status) << run.out;
  EXPECT_NE(run.out.find(GetParam().shown), std::string::npos) << run.out;
  if (GetParam().status != 0) {
    EXPECT_EQ(run.out.find("Decoded event"), std::string::npos) << "zeros decoded into names: " << run.out;
  }
}

using ber_build::Bytes;
using ber_build::Oid;
using ber_build::Sequence;
using ber_build::Tlv;

// Bytes(46, 0x01) is 46 bytes of value 1; braces would make a list of two bytes. The generic trap
// decides whether a PET is needed: an empty binding list fails with 6 but passes with 0, where the
// trap's name is all there is to show.
INSTANTIATE_TEST_SUITE_P(
    Bindings, SentrelDecodePetBinding,
    ::testing::Values(
        PetBindingRow{"WholePet", Sequence({Sequence({Oid({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}), Tlv(0x04, Bytes(46, 0x01))})}),
                      6, 0, "  PET binding:           OCTET STRING (0x04), 46 bytes\n"},
        PetBindingRow{"NoBindings", Sequence({}), 6, 1,
                      "  PET binding:           none (no variable bindings)\n  PET data:              none\ndecode failed: no PET data"},
        PetBindingRow{"ShortPet", Sequence({Sequence({Oid({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}), Tlv(0x04, Bytes(20, 0x01))})}),
                      6, 1, "decode failed: short PET data: the first binding holds 20 of the 46 bytes of a PET"},
        PetBindingRow{"IntegerBinding", Sequence({Sequence({Oid({1, 3, 6, 1, 2, 1, 1, 3, 0}), Tlv(0x02, Bytes{0x05})})}),
                      6, 1, "  PET binding:           INTEGER (0x02), 1 byte\n"},
        PetBindingRow{"ColdStartNeedsNone", Sequence({}), 0, 0, "17 Event Type:         coldStart\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
