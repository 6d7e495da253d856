// sentrel-reg run as a process against a temporary registry: output layout, exit codes,
// prompts, and an export/import round trip.
#include "registry_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace sentrel::testing {
namespace {

// Starts the sentrel-reg program as a child process on the fixture's temporary registry, then
// checks its exit status, its two output streams and the keys it leaves behind. SetUp has to find
// the program first and skips the test when there is none. Run passes input and output through
// files in the temporary directory and returns them in a ToolRun. Longer scenarios have a test
// each, while single commands are rows of a table that share one small starting tree.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Reads in binary so that exported files can be compared byte for byte. A file that cannot be
// opened gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SentrelRegTool : public RegistryTest {
 protected:
  void SetUp() override {
    // The tool is built beside this test program, in the build's bin directory.
    std::error_code error;
    // The overload with an error code does not throw; on failure the path is empty and the search
    // goes on with the environment variable.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    tool_ = (self.parent_path() / "sentrel-reg").string();
    // The variable is only a fallback: it is used when no tool lies beside the test program.
    if (const char* binaryDir = std::getenv("SENTREL_BINARY_DIR");
        !std::filesystem::exists(tool_) && binaryDir != nullptr) {
      tool_ = std::string(binaryDir) + "/bin/sentrel-reg";
    }
    // A skip in SetUp keeps the test body from running, so a build without the tool shows skipped
    // tests and not failed ones.
    if (!std::filesystem::exists(tool_)) GTEST_SKIP() << "no " << tool_;
  }

  // Runs the tool with input on its standard input; killed after 30 s.
  ToolRun Run(std::vector<std::string> args, const std::string& input = "") {
    const std::string dir = registry_.directory();
    {
      // The temporary stream is closed at the end of this statement, so the input is complete
      // before the child opens it. Empty input makes a prompt meet end of file at once.
      std::ofstream(dir + "/in", std::ios::binary) << input;
    }
    // Child and parent share files and not pipes, so the parent can simply wait: a long output
    // cannot fill a pipe and stall the tool.
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int in = ::open((dir + "/in").c_str(), O_RDONLY);
      // Truncated on opening, because a test may call Run several times and must not see the rest
      // of an earlier, longer output.
      const int out = ::open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      // execv wants a null-terminated array of writable strings. The pointers lead into tool_ and
      // args, which is why args is taken by value.
      std::vector<char*> argv{tool_.data()};
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(tool_.c_str(), argv.data());
      ::_exit(127);
    }
    ToolRun run;
    // No child was started, so the result keeps its exit code of -1, which none of the tests
    // expects.
    if (pid < 0) return run;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs, which lets the loop watch the
    // deadline. After a kill the child is waited for once more, so that no zombie is left.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "sentrel-reg did not end";
        return run;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A tool ended by a signal has no exit status and counts as -1. Status 127 means that execv
    // itself failed.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadWhole(dir + "/out");
    run.err = ReadWhole(dir + "/err");
    return run;
  }

  // Builds a tree with the cases that are hard to carry through a text file: quotes and
  // backslashes in a name and its data, a byte outside ASCII, zero bytes inside data, 120 bytes of
  // binary, a value without data and a REG_SZ without its terminator.
  void MakeSampleTree() {
    UniqueHkey top = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sample");
    // An ASSERT returns only from the function it stands in, here the lambda, so after a failed
    // set the other values are still written and the test goes on.
    auto set = [](HKEY key, const char* name, DWORD type, const std::string& data) {
      ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
                ERROR_SUCCESS);
    };
    set(top.get(), "", REG_SZ, std::string("default\0", 8));
    set(top.get(), "Quote \"and\" \\slash", REG_SZ, std::string("C:\\Sentrel \"q\"\0", 15));
    set(top.get(), "Expand", REG_EXPAND_SZ, std::string("%SystemRoot%\\\xe9\0", 15));
    set(top.get(), "Multi", REG_MULTI_SZ, std::string("one\0two\0\0", 9));
    set(top.get(), "Dword", REG_DWORD, std::string("\x2a\0\0\0", 4));
    set(top.get(), "Qword", REG_QWORD, std::string("\1\2\3\4\5\6\7\x08", 8));
    set(top.get(), "Binary", REG_BINARY, std::string(120, '\x7f'));
    set(top.get(), "None", REG_NONE, std::string());
    set(top.get(), "Unterminated", REG_SZ, std::string("abc"));
    UniqueHkey deep = Create(top.get(), "Child\\Grandchild");
    set(deep.get(), "leaf", REG_SZ, std::string("x\0", 2));
    // A key with neither values nor subkeys, which an export could easily leave out.
    Create(top.get(), "Empty");
  }

  std::string tool_;
};

TEST_F(SentrelRegTool, ExportThenImportRestoresTheTreeUnchanged) {
  MakeSampleTree();
  const std::string first = registry_.directory() + "/first.reg";
  const std::string second = registry_.directory() + "/second.reg";
  ToolRun run = Run({"export", "HKLM\\SOFTWARE\\Sample", first});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "The operation completed successfully.\n");

  // /f answers the prompt in advance; with empty input the delete would otherwise be given up.
  run = Run({"delete", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample", "/f"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  UniqueHkey gone;
  // Makes sure the tree is really gone, so that what is found later can only come from the import.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sample", 0, KEY_READ, gone.put()),
            ERROR_FILE_NOT_FOUND);

  run = Run({"import", first});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = Run({"export", "HKLM\\SOFTWARE\\Sample", second});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string exported = ReadWhole(first);
  // Comparing the two exports covers every key and value at once, but would miss a loss that both
  // share. The checks on single values below are there for that.
  EXPECT_EQ(ReadWhole(second), exported);
  // The byte order mark of UTF-16 in little-endian order.
  EXPECT_EQ(exported.substr(0, 2), "\xFF\xFE");

  UniqueHkey top;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sample", 0, KEY_READ, top.put()),
            ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(Bytes(top.get(), "Expand", nullptr, &type), std::string("%SystemRoot%\\\xe9\0", 15));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // Three bytes: neither the export nor the import may add the missing terminator.
  EXPECT_EQ(Bytes(top.get(), "Unterminated"), "abc");
  EXPECT_EQ(Bytes(top.get(), "Binary"), std::string(120, '\x7f'));
  EXPECT_EQ(SubkeyNames(top.get()), (std::vector<std::string>{"Child", "Empty"}));
}

TEST_F(SentrelRegTool, ImportAppliesKeyAndValueDeletions) {
  MakeSampleTree();
  const std::string script = registry_.directory() + "/edit.reg";
  // A minus before the key path deletes that key with all below it, and a minus in place of the
  // data deletes one value. The script is plain 8-bit text, so import must also take a file
  // without the UTF-16 mark that export writes.
  std::ofstream(script, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n"
         "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample\\Child]\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Sample]\r\n\"Dword\"=-\r\n\"Added\"=dword:00000001\r\n";
  ToolRun run = Run({"import", script});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  UniqueHkey top = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sample");
  EXPECT_EQ(SubkeyNames(top.get()), std::vector<std::string>{"Empty"});
  LONG rc = 0;
  Bytes(top.get(), "Dword", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  // dword:00000001 is stored with its lowest byte first.
  EXPECT_EQ(Bytes(top.get(), "Added"), std::string("\1\0\0\0", 4));
}

TEST_F(SentrelRegTool, QueryPrintsRegExeLayout) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Q");
  SetText(key.get(), "", "d");
  SetText(key.get(), "Name", "some text");
  const std::string dword("\x10\0\0\0", 4);
  RegSetValueExA(key.get(), "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(dword.data()), 4);
  const std::string binary("\x01\xab", 2);
  RegSetValueExA(key.get(), "Raw", 0, REG_BINARY, reinterpret_cast<const BYTE*>(binary.data()), 2);
  // Two strings and the closing empty one, five bytes. The tool prints them as a\0b, with a
  // visible separator and without the end marks.
  const std::string multi("a\0b\0\0", 5);
  RegSetValueExA(key.get(), "List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi.data()), 5);
  UniqueHkey sub = Create(key.get(), "Sub");
  SetText(sub.get(), "Inner", "i");

  ToolRun run = Run({"query", "HKLM\\SOFTWARE\\Q"});
  EXPECT_EQ(run.exitCode, 0);
  // The values come in name order and not in the order they were set, with the default value
  // first. Without /s the subkey is only named, so Inner must not appear.
  EXPECT_EQ(run.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\n"
            "    (Default)    REG_SZ    d\n"
            "    List    REG_MULTI_SZ    a\\0b\n"
            "    Name    REG_SZ    some text\n"
            "    Number    REG_DWORD    0x10\n"
            "    Raw    REG_BINARY    01AB\n"
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Sub\n");

  // A single value shows under the name as asked for, as the registry looks it up.
  run = Run({"query", "HKLM\\SOFTWARE\\Q", "/v", "number"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\n    number    REG_DWORD    0x10\n\n");

  run = Run({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Q", "/s"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Sub\n    Inner    REG_SZ    i\n"),
            std::string::npos);

  // The search starts one level higher. Only the key that has the value is printed, and the
  // closing line counts the matches.
  run = Run({"query", "HKLM\\SOFTWARE", "/v", "Inner", "/s"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out,
            "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Q\\Sub\n    Inner    REG_SZ    i\n"
            "End of search: 1 match(es) found.\n");
}

TEST_F(SentrelRegTool, ClassesRootNamesTheClassesKey) {
  // /ve names the default value; no /t is given, and the query below shows that the type is then
  // REG_SZ.
  ToolRun run = Run({"add", "HKCR\\.sentrel", "/ve", "/d", "SentrelFile"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  UniqueHkey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.sentrel", 0, KEY_READ,
                          key.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(Bytes(key.get(), ""), std::string("SentrelFile", 12));
  run = Run({"query", "HKEY_CLASSES_ROOT\\.sentrel", "/ve"});
  // The heading keeps the root that was asked for and does not turn it into SOFTWARE\Classes.
  EXPECT_EQ(run.out, "\nHKEY_CLASSES_ROOT\\.sentrel\n    (Default)    REG_SZ    SentrelFile\n\n");
}

struct ToolCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  int exitCode;
  std::string out;  // expected start of standard output
  std::string err;  // expected first line of standard error
};

void PrintTo(const ToolCase& row, std::ostream* out) { *out << row.name; }

class SentrelRegCases : public SentrelRegTool, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(SentrelRegCases, GiveTheirMessageAndExitCode) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cases\\Sub");
  UniqueHkey parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Cases");
  // The value that the overwrite and delete rows work on. The Sub key made above lets the row that
  // deletes Cases show that the tool removes subkeys too.
  SetText(parent.get(), "Existing", "old");
  const ToolCase& row = GetParam();
  const ToolRun run = Run(row.args, row.input);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.out << run.err;
  // Only the start is compared, so a row with an empty out does not check standard output at all.
  EXPECT_EQ(run.out.substr(0, row.out.size()), row.out);
  // The first line has to match in full, so an empty err demands that this line is empty. Without
  // a line break, find gives npos and the whole text is compared.
  EXPECT_EQ(run.err.substr(0, run.err.find('\n')), row.err);
}

const std::string kOk = "The operation completed successfully.\n";
const std::string kMissing = "ERROR: The system was unable to find the specified registry key or value.";
const std::string kSyntax = "ERROR: Invalid syntax.";

// Some rows sit right at a limit: 4294967296 is one more than 32 bits can hold, and "abc" is one
// and a half bytes of hex. Empty input stands for end of file at a prompt, which counts as a
// refusal and exits with 1, as "no" does. The rows that pass /f show no prompt.
INSTANTIATE_TEST_SUITE_P(
    Rows, SentrelRegCases,
    ::testing::Values(
        ToolCase{"QueryMissingKey", {"query", "HKLM\\SOFTWARE\\Nowhere"}, "", 1, "", kMissing},
        ToolCase{"QueryMissingValue", {"query", "HKLM\\SOFTWARE\\Cases", "/v", "nope"}, "", 1, "", kMissing},
        ToolCase{"UnknownRoot", {"query", "HKXX\\SOFTWARE"}, "", 1, "", "ERROR: Invalid key name."},
        ToolCase{"QueryWithoutKey", {"query"}, "", 1, "", kSyntax},
        ToolCase{"UnknownCommand", {"frobnicate"}, "", 1, "", kSyntax},
        ToolCase{"VAndVeTogether", {"query", "HKLM\\SOFTWARE", "/v", "a", "/ve"}, "", 1, "", kSyntax},
        ToolCase{"SwitchMissingArgument", {"add", "HKLM\\SOFTWARE\\Cases", "/v"}, "", 1, "", kSyntax},
        ToolCase{"BadDword", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "n", "/t", "REG_DWORD", "/d", "12x"}, "", 1, "", kSyntax},
        ToolCase{"DwordTooLarge", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "n", "/t", "REG_DWORD", "/d", "4294967296"}, "", 1, "", kSyntax},
        ToolCase{"BadType", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "n", "/t", "REG_FOO"}, "", 1, "", kSyntax},
        ToolCase{"OddBinary", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "n", "/t", "REG_BINARY", "/d", "abc"}, "", 1, "", kSyntax},
        ToolCase{"AddNewValue", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "New", "/d", "x"}, "", 0, kOk, ""},
        ToolCase{"AddKeyOnly", {"add", "HKLM\\SOFTWARE\\Cases\\Made\\Here"}, "", 0, kOk, ""},
        ToolCase{"OverwriteAnsweredAtEof", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "Existing", "/d", "x"}, "", 1,
                 "Value Existing exists, overwrite(Yes/No)? ", ""},
        ToolCase{"OverwriteAnsweredNo", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "Existing", "/d", "x"}, "no\n", 1,
                 "Value Existing exists, overwrite(Yes/No)? The operation was canceled by the user.", ""},
        ToolCase{"OverwriteAnsweredYes", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "Existing", "/d", "x"}, "Yes\n", 0,
                 "Value Existing exists, overwrite(Yes/No)? " + kOk, ""},
        ToolCase{"OverwriteForced", {"add", "HKLM\\SOFTWARE\\Cases", "/v", "Existing", "/d", "x", "/f"}, "", 0, kOk, ""},
        ToolCase{"DeleteKeyAtEof", {"delete", "HKLM\\SOFTWARE\\Cases"}, "", 1,
                 "Delete the registry key HKLM\\SOFTWARE\\Cases (Yes/No)? ", ""},
        ToolCase{"DeleteKeyAnsweredYes", {"delete", "HKLM\\SOFTWARE\\Cases"}, "y\n", 0,
                 "Delete the registry key HKLM\\SOFTWARE\\Cases (Yes/No)? " + kOk, ""},
        ToolCase{"DeleteMissingKey", {"delete", "HKLM\\SOFTWARE\\Nowhere", "/f"}, "", 1, "", kMissing},
        ToolCase{"DeleteValue", {"delete", "HKLM\\SOFTWARE\\Cases", "/v", "existing", "/f"}, "", 0, kOk, ""},
        ToolCase{"DeleteMissingValue", {"delete", "HKLM\\SOFTWARE\\Cases", "/v", "nope", "/f"}, "", 1, "", kMissing},
        ToolCase{"DeleteAllValues", {"delete", "HKLM\\SOFTWARE\\Cases", "/va", "/f"}, "", 0, kOk, ""},
        ToolCase{"DeleteRoot", {"delete", "HKLM", "/f"}, "", 1, "", "ERROR: Invalid key name."},
        ToolCase{"ImportMissingFile", {"import", "/nonexistent/x.reg"}, "", 1, "",
                 "ERROR: Error opening the file. There may be a disk or file system error."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SentrelRegTool, ReadOnlyRegistryRefusesChangesAndStillAnswersQueries) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed");
  SetText(key.get(), "v", "kept");
  registry_.SetReadOnly(true);
  // /f is needed to get as far as the write: v exists, and the prompt would otherwise end the
  // command first.
  ToolRun run = Run({"add", "HKLM\\SOFTWARE\\Fixed", "/v", "v", "/d", "new", "/f"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "ERROR: Access is denied.\n");
  run = Run({"query", "HKLM\\SOFTWARE\\Fixed", "/v", "v"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Fixed\n    v    REG_SZ    kept\n\n");
}

// A damaged database is told as the system tells a damaged hive, never as a missing key,
// and a change refused on it leaves the file as it was.
TEST_F(SentrelRegTool, ADamagedDatabaseIsReportedInTheSystemsWords) {
  // Kept in a variable so that the file can be compared with it after both commands.
  const std::string garbage(4096, 'g');
  std::ofstream(registry_.path(), std::ios::binary | std::ios::trunc) << garbage;
  ToolRun run = Run({"query", "HKLM\\SOFTWARE"});
  EXPECT_EQ(run.exitCode, 1);
  // Searched for and not compared whole, so other lines may stand beside it on standard error.
  EXPECT_NE(run.err.find("ERROR: The configuration registry database is corrupt.\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("unable to find"), std::string::npos) << run.err;
  run = Run({"add", "HKLM\\SOFTWARE\\Fixed", "/v", "v", "/d", "new", "/f"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("ERROR: The configuration registry database is corrupt.\n"), std::string::npos) << run.err;
  EXPECT_EQ(ReadWhole(registry_.path()), garbage);
}

TEST_F(SentrelRegTool, ImportOfAMalformedScriptChangesNothing) {
  const std::string script = registry_.directory() + "/bad.reg";
  // The key line and the value "a" are well formed, and only the last line is wrong. An import
  // that wrote as it read would leave the key Half behind.
  std::ofstream(script, std::ios::binary)
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Half]\r\n"
         "\"a\"=\"1\"\r\n\"b\"=hex:zz\r\n";
  ToolRun run = Run({"import", script});
  EXPECT_EQ(run.exitCode, 1);
  // rfind with position 0 can only match at the very start, so this tests for a prefix and leaves
  // the rest of the message open.
  EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u);
  UniqueHkey half;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Half", 0, KEY_READ, half.put()),
            ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace sentrel::testing
