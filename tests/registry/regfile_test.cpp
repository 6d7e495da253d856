// Registry scripts without the registry: parsing regedit's format and writing it back.
#include "platform/regfile.h"

#include "platform/registry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sentrel::testing {
namespace {

using sentrel::platform::ParseRegFile;
using sentrel::platform::RegFile;
using sentrel::platform::RegFileParse;
using sentrel::platform::WriteRegFile;

// Checks the reader and the writer of regedit scripts purely in memory. One sample script is read
// in three encodings and compared value by value, a table of broken scripts pins the line of each
// error, and a hand-built file is written and read back. Parsed strings are single-byte with their
// NULs kept, while hex-coded strings in the script are UTF-16 and so shrink by half on reading.
// The helper here puts a zero byte after each character, which is right only for ASCII input.
std::string Utf16(const std::string& ascii) {
  std::string bytes("\xFF\xFE", 2);
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return bytes;
}

// Escaped twice, for C++ and for regedit: Path stands for C:\Sentrel "x". The backslash that ends
// the Bin line continues it, so its data is 01 02 ff.
constexpr const char* kScript =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
    "@=\"def\"\r\n"
    "\"Path\"=\"C:\\\\Sentrel \\\"x\\\"\"\r\n"
    "\"Dw\"=dword:0000000a\r\n"
    "\"Bin\"=hex:01,02,\\\r\n"
    "  ff\r\n"
    "\"Exp\"=hex(2):25,00,41,00,00,00\r\n"
    "\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
    "\"Q\"=hex(b):01,00,00,00,00,00,00,00\r\n"
    "\"Gone\"=-\r\n"
    "\r\n"
    "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Old]\r\n";

TEST(RegFile, ReadsEveryFormInUtf16AndUtf8) {
  // UTF-16 with its mark, then UTF-8 without and with one; all three must give the same result.
  for (const std::string& bytes : {Utf16(kScript), std::string(kScript),
                                   "\xEF\xBB\xBF" + std::string(kScript)}) {
    const RegFileParse parsed = ParseRegFile(bytes);
    ASSERT_TRUE(parsed.ok) << parsed.errorLine << ": " << parsed.error;
    ASSERT_EQ(parsed.file.keys.size(), 2u);
    const auto& key = parsed.file.keys[0];
    EXPECT_EQ(key.path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Test");
    ASSERT_EQ(key.values.size(), 8u);
    EXPECT_EQ(key.values[0].name, "");
    EXPECT_EQ(key.values[0].data, std::string("def", 4));
    // Fourteen characters and the terminating NUL; the explicit length keeps that NUL in the
    // comparison.
    EXPECT_EQ(key.values[1].data, std::string("C:\\Sentrel \"x\"", 15));
    EXPECT_EQ(key.values[2].type, REG_DWORD);
    // The number 0000000a is held with its low byte first.
    EXPECT_EQ(key.values[2].data, std::string("\x0a\0\0\0", 4));
    EXPECT_EQ(key.values[3].type, REG_BINARY);
    EXPECT_EQ(key.values[3].data, std::string("\x01\x02\xff", 3));
    EXPECT_EQ(key.values[4].type, REG_EXPAND_SZ);
    EXPECT_EQ(key.values[4].data, std::string("%A\0", 3));
    EXPECT_EQ(key.values[5].type, REG_MULTI_SZ);
    // Ten bytes in the script are five UTF-16 units: a, NUL, b, NUL and the NUL that closes the
    // list.
    EXPECT_EQ(key.values[5].data, std::string("a\0b\0\0", 5));
    EXPECT_EQ(key.values[6].type, REG_QWORD);
    EXPECT_TRUE(key.values[7].erase);
    EXPECT_TRUE(parsed.file.keys[1].erase);
    EXPECT_EQ(parsed.file.keys[1].path, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Old");
  }
}

// The line counts from 1; 0 is for an empty text, which has no line to name.
struct BadScript {
  const char* name;
  std::string text;
  std::size_t line;
};

void PrintTo(const BadScript& row, std::ostream* out) { *out << row.name; }

class RegFileErrors : public ::testing::TestWithParam<BadScript> {};

TEST_P(RegFileErrors, AreReportedWithTheirLine) {
  const RegFileParse parsed = ParseRegFile(GetParam().text);
  EXPECT_FALSE(parsed.ok);
  EXPECT_EQ(parsed.errorLine, GetParam().line);
  EXPECT_FALSE(parsed.error.empty());
}

const std::string kHead = "Windows Registry Editor Version 5.00\n";

// ContinuedBadByte expects 4, the line that holds 0g, and not 3, where the value begins.
// DwordTooLong has nine digits, one more than 32 bits can take.
INSTANTIATE_TEST_SUITE_P(
    Rows, RegFileErrors,
    ::testing::Values(BadScript{"Empty", "", 0}, BadScript{"NoHeader", "[HKEY_LOCAL_MACHINE\\A]\n", 1},
                      BadScript{"Regedit4", "REGEDIT4\n", 1},
                      BadScript{"ValueBeforeKey", kHead + "\"a\"=\"b\"\n", 2},
                      BadScript{"UnclosedKey", kHead + "[HKEY_LOCAL_MACHINE\\A\n", 2},
                      BadScript{"EmptyKey", kHead + "[]\n", 2},
                      BadScript{"UnclosedName", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a=1\n", 3},
                      BadScript{"NoEquals", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\" \"b\"\n", 3},
                      BadScript{"UnclosedString", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=\"b\n", 3},
                      BadScript{"DwordTooLong", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:123456789\n", 3},
                      BadScript{"DwordNotHex", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=dword:xyz\n", 3},
                      BadScript{"BadHexByte", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,zz\n", 3},
                      BadScript{"HexByteTooWide", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:123\n", 3},
                      BadScript{"UnclosedHexType", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex(2:00\n", 3},
                      BadScript{"UnknownData", kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=qword:1\n", 3},
                      BadScript{"Junk", kHead + "junk\n", 2},
                      BadScript{"ContinuedBadByte",
                                kHead + "[HKEY_LOCAL_MACHINE\\A]\n\"a\"=hex:01,\\\n  0g\n", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegFile, WritesRegeditLayoutAndReadsItsOwnOutputBack) {
  RegFile file;
  file.keys.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\T", false, {}});
  file.keys.push_back({"HKEY_LOCAL_MACHINE\\SOFTWARE\\T\\Sub", false, {}});
  // Taken after both keys are in: another push_back could move the vector's elements and leave
  // this reference dangling.
  auto& values = file.keys.front().values;
  values.push_back({"", false, REG_SZ, std::string("d\\\"", 4)});
  values.push_back({"nul inside", false, REG_SZ, std::string("a\0b\0", 4)});
  // Quoted text gets a NUL when read, so data without one can't be written that way and still come
  // back as three bytes.
  values.push_back({"no nul", false, REG_SZ, std::string("abc")});
  values.push_back({"line break", false, REG_SZ, std::string("x\ny\0", 4)});
  values.push_back({"dw", false, REG_DWORD, std::string("\x10\x00\x00\x00", 4)});
  values.push_back({"short dw", false, REG_DWORD, std::string("\x10", 1)});
  // As hex this takes 299 characters, two digits a byte and 99 commas, so it has to be continued.
  values.push_back({"long", false, REG_BINARY, std::string(100, '\x5a')});
  values.push_back({"odd type", false, 0x1234, std::string("\x01", 1)});
  values.push_back({"latin", false, REG_EXPAND_SZ, std::string("\xe9\x80\0", 3)});

  const std::string bytes = WriteRegFile(file);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::string ascii;
  // Keeps the low byte of each unit after the mark, which is enough for the ASCII parts checked
  // here.
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) ascii.push_back(bytes[i]);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(ascii.rfind("Windows Registry Editor Version 5.00\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\T]\r\n@=\"d\\\\\\\"\"\r\n",
                        0),
            0u);
  EXPECT_NE(ascii.find("\"dw\"=dword:00000010\r\n"), std::string::npos);
  // A single byte can't go out in the dword form, which reads back as four, so it is written as
  // hex with the type number.
  EXPECT_NE(ascii.find("\"short dw\"=hex(4):10\r\n"), std::string::npos);
  EXPECT_NE(ascii.find("\"odd type\"=hex(1234):01\r\n"), std::string::npos);
  // Long data is continued: no line is longer than 80 characters.
  std::size_t start = 0;
  for (std::size_t end; (end = ascii.find("\r\n", start)) != std::string::npos; start = end + 2) {
    EXPECT_LE(end - start, 80u) << ascii.substr(start, end - start);
  }

  const RegFileParse parsed = ParseRegFile(bytes);
  ASSERT_TRUE(parsed.ok) << parsed.errorLine << ": " << parsed.error;
  ASSERT_EQ(parsed.file.keys.size(), 2u);
  // Sizes come first, so the loop can't index past the parsed values.
  ASSERT_EQ(parsed.file.keys[0].values.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(parsed.file.keys[0].values[i].name, values[i].name);
    EXPECT_EQ(parsed.file.keys[0].values[i].type, values[i].type) << values[i].name;
    EXPECT_EQ(parsed.file.keys[0].values[i].data, values[i].data) << values[i].name;
  }
}

}  // namespace
}  // namespace sentrel::testing
