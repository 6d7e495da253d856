// SettingsStore against a real registry database: defaults, number parsing, the REG_SZ
// writes, and the read buffer limits.
#include "settings/settings_store.h"

#include "platform/notices.h"
#include "platform/registry.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace sentrel::testing {
namespace {

using sentrel::platform::UniqueHkey;

// length characters and a terminating NUL.
std::string Text(std::size_t length, char fill = 'x') { return std::string(length, fill) + '\0'; }

class SettingsTest : public ::testing::Test {
 protected:
  // Stores raw bytes under the settings key, with any type.
  static void Store(const char* name, const std::string& bytes, DWORD type = REG_SZ) {
    UniqueHkey key;
    // ASSERT_EQ needs a function returning void, and a failure leaves only Store: the test is
    // marked failed but runs on.
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, key.put()), ERROR_SUCCESS);
    // The size is exactly that of the given bytes, so a terminator is stored only when the caller
    // includes one. That lets rows store text without it.
    ASSERT_EQ(RegSetValueExA(key.get(), name, 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }
  static std::string StoredBytes(const char* name, DWORD* type) {
    UniqueHkey key;
    // EXPECT_EQ is used because the fatal form cannot return from a function that gives a string.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ, key.put()),
              ERROR_SUCCESS);
    char buffer[1024];
    DWORD size = sizeof buffer;
    if (RegQueryValueExA(key.get(), name, nullptr, type, reinterpret_cast<LPBYTE>(buffer),
                         &size) != ERROR_SUCCESS) {
      return "<missing>";
    }
    // Built from the stored size, not up to the first NUL, so comparisons also cover the
    // terminator.
    return std::string(buffer, size);
  }
  // Declared before store_, so it is set up before the store is built and torn down after it.
  TempRegistry registry_;
  SettingsStore store_;
};

TEST_F(SettingsTest, NumbersDefaultToZeroAndLeaveAnEmptyKeyBehind) {
  // Starting at 7 shows that each read really assigns 0 when its value is missing.
  LONG status = 7, when = 7, launch = 7;
  store_.ReadStatusNotify(status);
  store_.ReadWhenQRXMon(when);
  store_.ReadLaunchQRX(launch);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(when, 0);
  EXPECT_EQ(launch, 0);

  UniqueHkey key;
  // The test itself writes nothing, so the key that opens here comes from the reads above. The
  // counts start at 9 so that the zeros must come from the query.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  DWORD subKeys = 9, values = 9;
  ASSERT_EQ(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(values, 0u);
}

struct NumberRow {
  const char* name;
  std::string stored;
  LONG expected;
};

void PrintTo(const NumberRow& row, std::ostream* out) { *out << row.name; }

class SettingsNumbers : public SettingsTest, public ::testing::WithParamInterface<NumberRow> {};

TEST_P(SettingsNumbers, ParseAsDecimalText) {
  Store(kValueStatusNotify, GetParam().stored);
  Store(kValueWhenQRXMon, GetParam().stored);
  Store(kValueLaunchQRX, GetParam().stored);
  // No row expects -99, so a read that leaves its argument alone fails in every row.
  LONG status = -99, when = -99, launch = -99;
  store_.ReadStatusNotify(status);
  store_.ReadWhenQRXMon(when);
  store_.ReadLaunchQRX(launch);
  EXPECT_EQ(status, GetParam().expected);
  EXPECT_EQ(when, GetParam().expected);
  EXPECT_EQ(launch, GetParam().expected);
}

// The explicit lengths count the literal's own NUL: "3" with length 2 is the digit and its
// terminator, while "42" in NoTerminator is two bytes only. At the size limit, 199 digits and a
// NUL make 200 bytes, which are read and clamp to INT32_MAX. Text(200, '1') makes 201 bytes and
// counts as missing; had it been parsed it would clamp too, so the expected 0 proves the refusal.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsNumbers,
    ::testing::Values(NumberRow{"Three", std::string("3", 2), 3},
                      NumberRow{"DigitsThenLetters", std::string("12abc", 6), 12},
                      NumberRow{"SpaceThenDigits", std::string(" 12abc", 7), 12},
                      NumberRow{"TabsAndNewlines", std::string("\t\n 8", 5), 8},
                      NumberRow{"LettersOnly", std::string("abc", 4), 0},
                      NumberRow{"Empty", std::string("", 1), 0},
                      NumberRow{"Negative", std::string("-2", 3), -2},
                      NumberRow{"PlusSign", std::string("+4", 3), 4},
                      NumberRow{"SignWithoutDigits", std::string("-x", 3), 0},
                      NumberRow{"NoTerminator", std::string("42"), 42},
                      NumberRow{"TooLargeClamps", std::string("99999999999", 12), INT32_MAX},
                      NumberRow{"TooSmallClamps", std::string("-99999999999", 13), INT32_MIN},
                      NumberRow{"Int32Min", std::string("-2147483648", 12), INT32_MIN},
                      NumberRow{"StoredAsDword", std::string("7\0\0\0", 4), 7},
                      NumberRow{"Exactly200Bytes", std::string(199, '1').replace(0, 1, "5") + '\0',
                                INT32_MAX},
                      NumberRow{"Over200BytesIsMissing", Text(200, '1'), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, NumberWritesAreDecimalRegSzWithTheirTerminator) {
  store_.WriteDlgNotify(5);
  DWORD type = 0;
  // Length 2 is the digit and its NUL: the terminator must be part of the stored value.
  EXPECT_EQ(StoredBytes(kValueDlgNotify, &type), std::string("5", 2));
  EXPECT_EQ(type, REG_SZ);

  store_.WriteStatusNotify(0);
  EXPECT_EQ(StoredBytes(kValueStatusNotify, &type), std::string("0", 2));
  store_.WriteStatusNotify(-17);
  EXPECT_EQ(StoredBytes(kValueStatusNotify, &type), std::string("-17", 4));
  LONG back = 0;
  store_.ReadStatusNotify(back);
  EXPECT_EQ(back, -17);
  // The longest text a 32-bit number can give: a sign, ten digits and the NUL, 12 bytes in all.
  store_.WriteStatusNotify(INT32_MIN);
  EXPECT_EQ(StoredBytes(kValueStatusNotify, &type), std::string("-2147483648", 12));
}

struct TextRow {
  const char* name;
  std::string stored;  // "<missing>" for no value at all
  bool read;
  std::string expected;  // what the caller's buffer holds afterwards
};

void PrintTo(const TextRow& row, std::ostream* out) { *out << row.name; }

class SettingsText : public SettingsTest, public ::testing::WithParamInterface<TextRow> {};

TEST_P(SettingsText, ReadValueHandsOverTextThatFits) {
  const TextRow& row = GetParam();
  if (row.stored != "<missing>") Store(kValueClassPath, row.stored);
  // The 16 extra bytes are a guard zone behind the size the store may fill; the '#' pattern shows
  // any write there.
  char buffer[kTextBufferSize + 16];
  std::memset(buffer, '#', sizeof buffer);
  buffer[0] = '\0';
  // A refused read must leave this text as it was. It also exposes a missing terminator: "abc"
  // copied over it without a NUL would read as "abcore".
  std::strcpy(buffer, "before");
  EXPECT_EQ(store_.ReadValue(kValueClassPath, buffer), row.read);
  EXPECT_EQ(std::string(buffer), row.expected);
  // Nothing past the 512-byte buffer is touched.
  for (std::size_t i = kTextBufferSize; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#');
}

// The limit applies to the text with its terminator. Text(511) is 512 bytes and just fits, but 512
// characters without a NUL are refused because no room is left to end them. An empty value counts
// as read here and gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsText,
    ::testing::Values(
        TextRow{"Plain", std::string("C:\\Sentrel\\lib\\viewer.jar", 26), true,
                "C:\\Sentrel\\lib\\viewer.jar"},
        TextRow{"Missing", "<missing>", false, "before"},
        TextRow{"Empty", std::string("", 1), true, ""},
        TextRow{"NoTerminatorStored", std::string("abc"), true, "abc"},
        TextRow{"Exactly512WithTerminator", Text(511), true, std::string(511, 'x')},
        TextRow{"Exactly512WithoutTerminator", std::string(512, 'x'), false, "before"},
        TextRow{"SixHundredCharacters", Text(600), false, "before"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, WriteValueStoresRegSzAndReadsBack) {
  EXPECT_TRUE(store_.WriteValue(kValueClassPath, "$JRE\\lib\\rt.jar"));
  DWORD type = 0;
  // The $JRE prefix is stored as written, with no expansion: 15 characters and the NUL.
  EXPECT_EQ(StoredBytes(kValueClassPath, &type), std::string("$JRE\\lib\\rt.jar", 16));
  EXPECT_EQ(type, REG_SZ);
  EXPECT_TRUE(store_.WriteJavaVM("C:\\jre\\bin\\javaw"));
  char buffer[kTextBufferSize];
  ASSERT_TRUE(store_.ReadJavaVM(buffer));
  EXPECT_STREQ(buffer, "C:\\jre\\bin\\javaw");
}

TEST_F(SettingsTest, SentrelHomeAndJavaVMCountEmptyAsMissing) {
  char buffer[kTextBufferSize] = "unchanged";
  EXPECT_FALSE(store_.ReadJavaVM(buffer));
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_FALSE(store_.ReadSentrelHome(buffer));

  // A single NUL is a value that exists but is empty. ReadValue accepts such a value, while
  // ReadSentrelHome answers false, so its callers need no separate check for an empty path.
  Store(kValueSentrelHome, std::string("", 1));
  EXPECT_FALSE(store_.ReadSentrelHome(buffer));
  Store(kValueSentrelHome, std::string("C:\\Sentrel", 11));
  EXPECT_TRUE(store_.ReadSentrelHome(buffer));
  EXPECT_STREQ(buffer, "C:\\Sentrel");
}

// The second Store goes past store_, straight to the registry. A store that kept the value from
// its first read would still give 1, so this holds it to reading afresh each time.
TEST_F(SettingsTest, ChangesByAnotherWriterAreSeenAtTheNextRead) {
  Store(kValueStatusNotify, std::string("1", 2));
  LONG value = 0;
  store_.ReadStatusNotify(value);
  EXPECT_EQ(value, 1);
  Store(kValueStatusNotify, std::string("0", 2));
  store_.ReadStatusNotify(value);
  EXPECT_EQ(value, 0);
}

TEST_F(SettingsTest, RegistryThatMayNotBeWrittenStillGivesItsSettingsAndRefusesWrites) {
  Store(kValueStatusNotify, std::string("1", 2));
  Store(kValueSentrelHome, std::string("C:\\Sentrel", 11));
  // Set only after both Store calls, which need write access themselves.
  registry_.SetReadOnly(true);

  // The existing key opens for reading, the access a reader is allowed.
  LONG value = 9;
  store_.ReadStatusNotify(value);
  EXPECT_EQ(value, 1);
  char buffer[kTextBufferSize] = "unchanged";
  EXPECT_TRUE(store_.ReadSentrelHome(buffer));
  EXPECT_STREQ(buffer, "C:\\Sentrel");
  EXPECT_FALSE(store_.WriteValue(kValueClassPath, "x"));
  EXPECT_FALSE(store_.WriteJavaVM("javaw"));
  // This call's outcome is not checked here; that the 0 was refused shows only in the later read,
  // which still finds 1.
  store_.WriteStatusNotify(0);

  registry_.SetReadOnly(false);
  store_.ReadStatusNotify(value);
  EXPECT_EQ(value, 1);
}

// The sink captures nothing, so it needs a list it can reach without an object; the static one
// serves every recorder.
std::vector<std::string>& Notices() {
  static std::vector<std::string> notices;
  return notices;
}

// Collects notices for the length of one scope. The constructor empties the shared list, so
// earlier notices don't count, and the destructor takes the sink away. Copying is deleted because
// a copy's destructor would remove the sink while the first recorder is still in use.
class NoticeRecorder {
 public:
  NoticeRecorder() {
    Notices().clear();
    sentrel::platform::SetNoticeSink([](const char* text) { Notices().emplace_back(text); });
  }
  NoticeRecorder(const NoticeRecorder&) = delete;
  NoticeRecorder& operator=(const NoticeRecorder&) = delete;
  ~NoticeRecorder() { sentrel::platform::SetNoticeSink(nullptr); }
};

TEST_F(SettingsTest, ASettingThatCannotBeReadIsToldOnceAndAMissingOneNever) {
  NoticeRecorder recorder;
  LONG value = 9;
  store_.ReadStatusNotify(value);  // the key is made, empty: every value is missing
  char buffer[kTextBufferSize] = "";
  EXPECT_FALSE(store_.ReadValue(kValueJRE, buffer));
  // Missing values are an ordinary state: the number fell back to 0 and the text read gave false,
  // both without a notice.
  EXPECT_TRUE(Notices().empty());

  // No settings key on a registry this process may not write: it cannot be made.
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKeyPath);
  // Follows the delete, which is itself a write.
  registry_.SetReadOnly(true);
  // Three reads fail from here on, but only this first one is told, which is why the notice names
  // gsStatusNotify. The numbers still come out as 0.
  store_.ReadStatusNotify(value);
  store_.ReadWhenQRXMon(value);
  EXPECT_FALSE(store_.ReadSentrelHome(buffer));
  EXPECT_EQ(value, 0);
  // Fatal on purpose: with an empty list the next line would index past its end.
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0], "The setting gsStatusNotify could not be read (error 5): Access is denied.");
}

}  // namespace
}  // namespace sentrel::testing
