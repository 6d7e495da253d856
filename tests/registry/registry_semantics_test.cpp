// The registry's Win32 semantics: names, types, sizes, deletion, enumeration, access.
#include "registry_fixture.h"

#include <cstring>
#include <ostream>
#include <thread>

namespace sentrel::testing {
namespace {

// Calls the Reg functions directly on the fixture's temporary registry and compares their return
// codes, sizes and bytes with what Win32 callers rely on. A test usually builds its keys through
// one handle, then looks at them through another handle, spelling or root, so that a result cannot
// come from the first handle alone. Text is compared with its terminator included. The last tests
// switch the registry to read-only and back, and write to it from several threads.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\MixedCase\\ChildKey");
  ASSERT_EQ(SetText(key.get(), "ValueName", "first"), ERROR_SUCCESS);

  UniqueHkey again;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\MIXEDCASE\\childkey", 0, KEY_ALL_ACCESS,
                          again.put()),
            ERROR_SUCCESS);
  // Six bytes: the five letters of "first" and the terminator that SetText stores.
  EXPECT_EQ(Bytes(again.get(), "VALUENAME"), std::string("first", 6));
  // A write under another spelling replaces the value and keeps the name's first spelling.
  ASSERT_EQ(SetText(again.get(), "valuename", "second"), ERROR_SUCCESS);
  EXPECT_EQ(ValueNames(key.get()), std::vector<std::string>{"ValueName"});
  EXPECT_EQ(Bytes(key.get(), "ValueName"), std::string("second", 7));

  // Create opens the key made above, as the path differs only in case. A lookup that minded case
  // would make a new key here, and the list of subkeys would be empty.
  UniqueHkey parent = Create(HKEY_LOCAL_MACHINE, "Software\\mixedcase");
  EXPECT_EQ(SubkeyNames(parent.get()), std::vector<std::string>{"ChildKey"});
}

// One value to store and read back. data holds the exact bytes, terminators included, and an empty
// name stands for the key's default value.
struct TypedValue {
  const char* name;
  DWORD type;
  std::string data;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the row in its
// messages.
void PrintTo(const TypedValue& row, std::ostream* out) { *out << (row.name[0] ? row.name : "default"); }

class RegistryTypes : public RegistryTest, public ::testing::WithParamInterface<TypedValue> {};

TEST_P(RegistryTypes, RoundTripKeepsTypeAndBytes) {
  const TypedValue& row = GetParam();
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Types");
  ASSERT_EQ(RegSetValueExA(key.get(), row.name, 0, row.type,
                           reinterpret_cast<const BYTE*>(row.data.data()),
                           static_cast<DWORD>(row.data.size())),
            ERROR_SUCCESS);
  // A type that no row uses, so a query that leaves it untouched fails the comparison below. For
  // the empty REG_NONE row, Bytes makes only its size query, which must therefore report the type
  // too.
  DWORD type = 0xFFFF;
  LONG rc = 0;
  EXPECT_EQ(Bytes(key.get(), row.name, &rc, &type), row.data);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  EXPECT_EQ(type, row.type);
}

// The lengths are given because a std::string built from a plain literal stops at the first zero
// byte: "a\0bc\0\0" would become one byte instead of six. The name generator turns the empty name
// into "default", since GoogleTest does not accept an empty test name.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, RegistryTypes,
    ::testing::Values(TypedValue{"sz", REG_SZ, std::string("text\0", 5)},
                      TypedValue{"expand", REG_EXPAND_SZ, std::string("%HOME%\\x\0", 9)},
                      TypedValue{"binary", REG_BINARY, std::string("\x00\xff\x00\x10", 4)},
                      TypedValue{"dword", REG_DWORD, std::string("\x0a\x00\x00\x00", 4)},
                      TypedValue{"multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6)},
                      TypedValue{"qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
                      TypedValue{"none", REG_NONE, std::string()},
                      TypedValue{"", REG_SZ, std::string("default\0", 8)}),
    [](const auto& info) { return std::string(info.param.name[0] ? info.param.name : "default"); });

TEST_F(RegistryTest, TooSmallBufferGivesMoreDataAndWritesNothing) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes");
  ASSERT_EQ(SetText(key.get(), "v", "0123456789"), ERROR_SUCCESS);

  BYTE buffer[8];
  // The pattern shows whether a refused read has touched the buffer, even in part.
  std::memset(buffer, 0xAA, sizeof buffer);
  DWORD size = sizeof buffer;
  EXPECT_EQ(RegQueryValueExA(key.get(), "v", nullptr, nullptr, buffer, &size), ERROR_MORE_DATA);
  // The size needed comes back although the read failed: ten digits and the terminator. A caller
  // can allocate that much and ask again.
  EXPECT_EQ(size, 11u);
  for (BYTE b : buffer) EXPECT_EQ(b, 0xAA);

  // With no data buffer the call succeeds even though the size passed in is 0; this is the query
  // that Bytes starts with.
  DWORD sizeOnly = 0;
  DWORD type = 0;
  EXPECT_EQ(RegQueryValueExA(key.get(), "v", nullptr, &type, nullptr, &sizeOnly), ERROR_SUCCESS);
  EXPECT_EQ(sizeOnly, 11u);
  EXPECT_EQ(type, REG_SZ);

  BYTE exact[11];
  DWORD exactSize = sizeof exact;
  EXPECT_EQ(RegQueryValueExA(key.get(), "v", nullptr, nullptr, exact, &exactSize), ERROR_SUCCESS);
  // Comparing 11 bytes covers the terminator as well, in a buffer with no byte to spare.
  EXPECT_EQ(std::memcmp(exact, "0123456789", 11), 0);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreNotFound) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Present");
  UniqueHkey missing;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent", 0, KEY_READ, missing.put()),
            ERROR_FILE_NOT_FOUND);
  // A failed open must leave the UniqueHkey empty, so that testing it is enough to know there is
  // no key.
  EXPECT_FALSE(missing);
  LONG rc = 0;
  Bytes(key.get(), "nothing", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key.get(), "nothing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Absent"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, CreateMakesIntermediateKeysAndReportsDisposition) {
  UniqueHkey key;
  DWORD disposition = 0;
  // One backslash at the start and one at the end are accepted, and A, B and C are all made by
  // this call.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\A\\B\\C\\", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // The same path in small letters and without the outer backslashes names the same key, so it is
  // opened and not created.
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\a\\b\\c", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, key.put(), &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  UniqueHkey middle;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\B", 0, KEY_READ, middle.put()),
            ERROR_SUCCESS);
  UniqueHkey bad;
  // Two backslashes in the middle leave an empty key name between them, which is refused, unlike
  // the outer ones above.
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\A\\\\B", bad.put()),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeysAndDeleteTreeTakesAll) {
  UniqueHkey leaf = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch\\Leaf");
  ASSERT_EQ(SetText(leaf.get(), "v", "x"), ERROR_SUCCESS);
  UniqueHkey tree = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree");
  ASSERT_EQ(SetText(tree.get(), "top", "x"), ERROR_SUCCESS);

  // Branch still holds Leaf, so the plain delete is refused with the access code. Once Leaf is
  // gone the same call succeeds, although the handle leaf is still open on the deleted key.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch\\Leaf"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Branch"), ERROR_SUCCESS);

  // The returned handles are dropped at once; the keys stay in the registry for the delete that
  // follows.
  Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\One\\Two\\Three");
  Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Other");
  // Without a subkey name the tree's contents go and the key stays.
  EXPECT_EQ(RegDeleteTreeA(tree.get(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(SubkeyNames(tree.get()).empty());
  EXPECT_TRUE(ValueNames(tree.get()).empty());

  // Puts subkeys back, so that the delete by name also has a tree to take down and not just an
  // empty key.
  Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\One\\Two");
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_SUCCESS);
  UniqueHkey gone;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree", 0, KEY_READ, gone.put()),
            ERROR_FILE_NOT_FOUND);
  // The handle still open on the deleted key says so.
  LONG rc = 0;
  Bytes(tree.get(), "top", &rc);
  EXPECT_EQ(rc, ERROR_KEY_DELETED);
  EXPECT_EQ(SetText(tree.get(), "top", "y"), ERROR_KEY_DELETED);
  UniqueHkey under;
  // Creating below a deleted key must not bring its path back to life.
  EXPECT_EQ(RegCreateKeyA(tree.get(), "New", under.put()), ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, EnumerationFollowsNameOrderWithoutCase) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Order");
  // Each name is used for a subkey and for a value, in an order that is not sorted, so one
  // expected list checks both enumerations.
  for (const char* name : {"beta", "Alpha", "_under", "Gamma", "delta"}) {
    Create(key.get(), name);
    ASSERT_EQ(SetText(key.get(), name, name), ERROR_SUCCESS);
  }
  // Upper-case order, as Windows sorts: '_' comes after the letters.
  const std::vector<std::string> expected{"Alpha", "beta", "delta", "Gamma", "_under"};
  // '_' is 0x5F, after 'Z' (0x5A) but before 'a' (0x61). Comparing in lower case would therefore
  // put "_under" first.
  EXPECT_EQ(SubkeyNames(key.get()), expected);
  EXPECT_EQ(ValueNames(key.get()), expected);

  DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr,
                             &values, &maxValueName, &maxValue, nullptr, nullptr),
            ERROR_SUCCESS);
  // The longest names are counted without a terminator, 6 for "_under", while the largest data
  // counts it, 7 for the same text stored as a value.
  EXPECT_EQ(subKeys, 5u);
  EXPECT_EQ(maxSubKey, 6u);
  EXPECT_EQ(values, 5u);
  EXPECT_EQ(maxValueName, 6u);
  EXPECT_EQ(maxValue, 7u);

  // Index 0 is "Alpha", which needs six characters with its terminator and does not fit in four.
  char small[4];
  DWORD size = sizeof small;
  EXPECT_EQ(RegEnumKeyExA(key.get(), 0, small, &size, nullptr, nullptr, nullptr, nullptr),
            ERROR_MORE_DATA);
}

TEST_F(RegistryTest, ClassesRootIsTheClassesKeyOfLocalMachine) {
  UniqueHkey viaClasses = Create(HKEY_CLASSES_ROOT, ".sentrel");
  ASSERT_EQ(SetText(viaClasses.get(), "", "SentrelFile"), ERROR_SUCCESS);
  UniqueHkey viaMachine;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.SENTREL", 0, KEY_READ,
                          viaMachine.put()),
            ERROR_SUCCESS);
  // A null name and the empty name used for the write both mean the default value.
  EXPECT_EQ(Bytes(viaMachine.get(), nullptr), std::string("SentrelFile", 12));

  // Now the other way round: a key made under the machine root is found through the classes root,
  // again without regard to case.
  Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID");
  UniqueHkey clsid;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "clsid", 0, KEY_READ, clsid.put()), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ReadHandleRefusesWrites) {
  Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Guarded");
  UniqueHkey reader;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Guarded", 0, KEY_READ, reader.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(SetText(reader.get(), "v", "x"), ERROR_ACCESS_DENIED);
  // There is no value "v", as the write before was refused. The answer is still access denied and
  // not file not found, so the handle's rights are checked before the value is looked up.
  EXPECT_EQ(RegDeleteValueA(reader.get(), "v"), ERROR_ACCESS_DENIED);
  UniqueHkey child;
  EXPECT_EQ(RegCreateKeyA(reader.get(), "Child", child.put()), ERROR_ACCESS_DENIED);
  // Starts at a wrong count, so that 0 must come from the call. It also proves that the refused
  // write left nothing behind.
  DWORD values = 99;
  EXPECT_EQ(RegQueryInfoKeyA(reader.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 0u);
}

TEST_F(RegistryTest, UnknownAndClosedHandlesAreInvalid) {
  // A raw handle instead of a UniqueHkey, because the test closes it itself and then goes on using
  // the stale value.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Handles", &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(SetText(key, "v", "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
  // The predefined roots are not opened by the caller, so closing one succeeds, unlike closing
  // null or a handle already closed.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ReadOnlyRegistryRefusesEveryWriteAndStillReads) {
  {
    // The inner scope ends the use of this handle before the registry turns read-only, so the
    // checks below depend on handles opened afterwards.
    UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed");
    ASSERT_EQ(SetText(key.get(), "v", "kept"), ERROR_SUCCESS);
  }
  registry_.SetReadOnly(true);

  UniqueHkey key;
  // An existing key opens with the access a reader is allowed; a new one cannot be made.
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed", key.put()), ERROR_SUCCESS);
  EXPECT_EQ(Bytes(key.get(), "v"), std::string("kept", 5));
  EXPECT_EQ(SetText(key.get(), "v", "x"), ERROR_ACCESS_DENIED);
  UniqueHkey created;
  EXPECT_EQ(RegCreateKeyA(key.get(), "Child", created.put()), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", created.put()), ERROR_ACCESS_DENIED);
  // Asking for write access outright fails even on an existing key, whereas RegCreateKeyA above
  // settled for a handle that can read.
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed", 0, KEY_WRITE, key.put()),
            ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed", 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(Bytes(key.get(), "v"), std::string("kept", 5));

  UniqueHkey machine;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed", 0, KEY_READ, machine.put()),
            ERROR_SUCCESS);
  // The predefined roots need no open call that could refuse them, so each kind of change has to
  // be refused on them directly.
  EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueA(HKEY_LOCAL_MACHINE, "v"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Fixed"), ERROR_ACCESS_DENIED);

  registry_.SetReadOnly(false);
  // The root handle accepts writes again as soon as the switch is off.
  EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
  constexpr int kThreads = 4;
  constexpr int kValues = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kValues; ++i) {
        UniqueHkey key;
        // A failed create or set is not reported from the thread; it shows up as a missing name in
        // the count at the end.
        if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads", key.put()) != ERROR_SUCCESS) {
          continue;
        }
        const std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        SetText(key.get(), name.c_str(), name);
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Threads");
  // The names run from t0_0 to t3_49, all different, so 4 * 50 gives 200. ValueNames stops after
  // 1000 entries, so larger constants must keep the product below that.
  EXPECT_EQ(ValueNames(key.get()).size(), static_cast<std::size_t>(kThreads * kValues));
}

}  // namespace
}  // namespace sentrel::testing
