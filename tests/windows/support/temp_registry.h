// TempRegistry for the Windows test programs: a private, empty hive for one test. A fresh
// key under HKEY_CURRENT_USER\Software\SentrelTests stands in for HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT (RegOverridePredefKey) in this process, and goes with the test. The
// same interface as the POSIX build's tests/support/temp_registry.h, which it replaces on
// the include path of these programs.
#pragma once

#include "platform/registry.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sentrel::testing {

class TempRegistry {
 public:
  TempRegistry() {
    static unsigned next = 0;
    path_ = "Software\\SentrelTests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++next);
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        root_.put(), nullptr) != ERROR_SUCCESS) {
      std::fprintf(stderr, "TempRegistry: cannot create HKCU\\%s\n", path_.c_str());
      std::abort();
    }
    Override(root_.get());
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  ~TempRegistry() {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    Secure(root_.get(), KEY_ALL_ACCESS);
    root_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, path_.c_str());
  }

  // The private hive, under HKEY_CURRENT_USER.
  const std::string& path() const { return path_; }

  // Makes the hive one this process may read but not write: every key in it gets a DACL
  // that grants everyone KEY_READ only (and back to full access). A handle's own access
  // decides nothing for the keys opened through it, their security does.
  void SetReadOnly(bool readOnly) { Secure(root_.get(), readOnly ? KEY_READ : KEY_ALL_ACCESS); }

 private:
  // Gives key and every key below it a DACL of one entry: everyone, with `access`.
  static void Secure(HKEY key, REGSAM access) {
    char name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = sizeof name;
      if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      platform::UniqueHkey child;
      if (RegOpenKeyExA(key, name, 0, READ_CONTROL | WRITE_DAC | KEY_ENUMERATE_SUB_KEYS, child.put()) == ERROR_SUCCESS) {
        Secure(child.get(), access);
      }
    }
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) return;
    alignas(ACL) BYTE aclBuffer[256];
    auto* acl = reinterpret_cast<PACL>(aclBuffer);
    SECURITY_DESCRIPTOR descriptor;
    if (InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION) && AddAccessAllowedAce(acl, ACL_REVISION, access, everyone) &&
        InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
      RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor);
    }
    FreeSid(everyone);
  }

  static void Override(HKEY key) {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, key);
    RegOverridePredefKey(HKEY_CLASSES_ROOT, key);
  }

  std::string path_;
  platform::UniqueHkey root_;
};

}  // namespace sentrel::testing
