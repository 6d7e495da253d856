// The settings store on a hive this process may read but not write, as the system's
// registry behaves: RegCreateKeyA opens an existing key with the access the caller may have,
// so reads still give the stored values, while every write fails and changes nothing. The
// POSIX registry refuses such an open outright, so the shared test of that case
// (SettingsTest.RegistryThatMayNotBeWrittenGivesDefaultsAndFailedWrites) is left out of
// this program.
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <string>

namespace sentrel::testing {
namespace {

void Store(const char* name, const std::string& bytes) {
  platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, key.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
}

TEST(SettingsReadOnlyHive, ReadsGiveTheStoredValuesAndWritesFail) {
  TempRegistry registry;
  SettingsStore store;
  Store(kValueStatusNotify, std::string("1", 2));
  Store(kValueSentrelHome, std::string("C:\\Sentrel", 11));
  registry.SetReadOnly(true);

  LONG value = 9;
  store.ReadStatusNotify(value);
  EXPECT_EQ(value, 1);
  char buffer[kTextBufferSize] = "unchanged";
  EXPECT_TRUE(store.ReadSentrelHome(buffer));
  EXPECT_STREQ(buffer, "C:\\Sentrel");
  EXPECT_FALSE(store.WriteValue(kValueClassPath, "x"));
  EXPECT_FALSE(store.WriteJavaVM("javaw"));
  store.WriteStatusNotify(0);

  registry.SetReadOnly(false);
  store.ReadStatusNotify(value);
  EXPECT_EQ(value, 1);
  EXPECT_FALSE(store.ReadValue(kValueClassPath, buffer));
}

}  // namespace
}  // namespace sentrel::testing
