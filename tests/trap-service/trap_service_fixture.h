// Shared parts of the trap-service tests: a recording pipeline, a temporary SentrelHome
// with the trap service enabled in a temporary registry, and trap building and sending.
#pragma once

#include "platform/codepage.h"
#include "platform/registry.h"
#include "platform/snmpapi.h"
#include "settings/settings_store.h"
#include "support/temp_registry.h"
#include "traps/alert_pipeline.h"
#include "traps/trap_record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sentrel::testing {

// Supplies the inputs of the trap-service tests and captures what comes out.
// TrapServiceEnvironment writes the service's settings to a temporary registry and sends traps as
// datagrams to a socket path inside its own temporary directory; PetTrap builds the trap that
// tests then vary. At the other end RecordingPipeline copies each record into a RecordedTrap under
// a mutex, and the test's thread waits there for a given number. Settings have to be written
// before the code that reads them runs, so a test enables the service before it opens a listener
// and sets the home before it starts one.
struct RecordedTrap {
  std::optional<std::string> version;
  std::optional<std::string> community;
  std::optional<std::string> enterprise;
  std::optional<std::string> sourceAddress;
  std::optional<std::string> firstBindingName;
  BYTE genericTrap = 0;
  std::array<BYTE, 4> specificTrap{};
  std::array<BYTE, 4> timeStamp{};
  std::array<BYTE, kPetDataSize> petData{};
};

// A null BSTR becomes nullopt and an empty one becomes "", so a test can tell a field that was
// left unset from one that was set to empty text.
inline std::optional<std::string> TextOf(BSTR text) {
  if (text == nullptr) return std::nullopt;
  return sentrel::platform::BstrToAnsi(text);
}

// Keeps a copy of every record it is given; the listener's thread calls it.
class RecordingPipeline : public AlertPipeline {
 public:
  HRESULT ProcessDatagram(const BYTE*, LONG) override { return S_OK; }
  HRESULT ProcessTrap(const TrapRecord* record) override {
    RecordedTrap copy;
    copy.version = TextOf(record->version);
    copy.community = TextOf(record->community);
    copy.enterprise = TextOf(record->enterprise);
    copy.sourceAddress = TextOf(record->sourceAddress);
    copy.firstBindingName = TextOf(record->firstBindingName);
    copy.genericTrap = record->genericTrap;
    std::memcpy(copy.specificTrap.data(), record->specificTrap, 4);
    std::memcpy(copy.timeStamp.data(), record->timeStamp, 4);
    std::memcpy(copy.petData.data(), record->petData, kPetDataSize);
    // The hook runs before the lock is taken, so a hook that blocks does not hold mutex_ and
    // WaitFor can still time out and return.
    if (hook_) hook_();
    std::lock_guard lock(mutex_);
    traps_.push_back(std::move(copy));
    changed_.notify_all();
    return S_OK;
  }

  // Waits, at most `timeout`, until `count` records arrived; gives what is there.
  std::vector<RecordedTrap> WaitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait too, so records that arrived earlier count.
    // After a timeout the result may hold fewer than `count` records, which is why callers compare
    // the size.
    changed_.wait_for(lock, timeout, [&] { return traps_.size() >= count; });
    return traps_;
  }

  // Runs inside ProcessTrap, before the record is kept.
  void SetHook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedTrap> traps_;
  // Read on the listener's thread without mutex_, so a test sets it before it starts listening.
  std::function<void()> hook_;
};

// A failed ASSERT leaves only this helper: the test is marked as failed, but its body goes on.
inline void SetRegistryText(const char* keyPath, const char* name, const std::string& text) {
  sentrel::platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath, key.put()), ERROR_SUCCESS);
  // REG_SZ data includes the terminating zero, hence size() + 1.
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

inline void SetRegistryDword(const char* keyPath, const char* name, DWORD value) {
  sentrel::platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath, key.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
}

inline std::vector<UINT> Arcs(std::initializer_list<UINT> arcs) { return arcs; }

inline const std::vector<UINT> kPetEnterprise{1, 3, 6, 1, 4, 1, 3183, 1, 1};
inline const std::vector<UINT> kPetBindingName{1, 3, 6, 1, 4, 1, 3183, 1, 1, 1};

// Bytes count down from 0xF0 (F0, EF, EE, ...), so a shifted copy shows up. A longer run begins
// with the same bytes as a shorter one, which the test of a cut value relies on.
inline std::vector<BYTE> PetBytes(std::size_t count) {
  std::vector<BYTE> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<BYTE>(0xF0 - i);
  return bytes;
}

// A PET trap as a managed server sends it.
inline sentrel::platform::RelayedTrap PetTrap(std::vector<UINT> enterprise = kPetEnterprise) {
  sentrel::platform::RelayedTrap trap;
  trap.enterprise = std::move(enterprise);
  // Differs from sourceAddress, so a record filled from the wrong one of the two is noticed.
  trap.agentAddress = {10, 9, 8, 7};
  trap.sourceAddress = {192, 0, 2, 17};
  trap.genericTrap = 6;
  trap.specificTrap = 0x00107F03;
  trap.timeStamp = 0x01020304;
  trap.community = {'p', 'u', 'b', 'l', 'i', 'c'};
  sentrel::platform::RelayedBinding pet;
  pet.name = kPetBindingName;
  pet.type = ASN_OCTETSTRING;
  pet.octets = PetBytes(kPetDataSize);
  trap.bindings.push_back(std::move(pet));
  return trap;
}

// A temporary SentrelHome, registry and relay socket path for one test. The trap
// service is enabled unless a test says otherwise.
class TrapServiceEnvironment {
 public:
  TrapServiceEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sentrel-ts-XXXXXX").string();
    // mkdtemp replaces the X characters inside `pattern` itself, so home_ is taken from it only
    // afterwards. ASSERT macros cannot be used in a constructor, hence abort.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    home_ = pattern;
    socketPath_ = home_ + "/relay.sock";
  }
  TrapServiceEnvironment(const TrapServiceEnvironment&) = delete;
  TrapServiceEnvironment& operator=(const TrapServiceEnvironment&) = delete;
  ~TrapServiceEnvironment() {
    // The service is closed while its socket's directory still exists, and before registry_ is
    // destroyed, which happens after this body.
    sentrel::platform::CloseTrapService();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // The constructor does not call this; a test that wants the service calls it before
  // SnmpMgrTrapListen.
  void EnableTrapService() {
    SetRegistryDword(sentrel::platform::kTrapServiceParametersKey, sentrel::platform::kTrapServiceEnabledValue, 1);
    SetRegistryText(sentrel::platform::kTrapServiceParametersKey, sentrel::platform::kTrapServiceSocketValue,
                    socketPath_);
  }
  void SetHome(const std::string& home) { SetRegistryText(kSettingsKeyPath, kValueSentrelHome, home); }
  // SentrelHome as "C:/tmp/sentrel-ts-...", the drive letter as given.
  void SetHomeWithDrive(char letter) { SetHome(std::string(1, letter) + ":" + home_); }
  void WriteListFile(const std::string& content) {
    // Binary mode keeps the bytes as given, which the list rows with CR LF and 0x1A depend on.
    std::ofstream(home_ + "/enterpriseOID.txt", std::ios::binary) << content;
  }

  void Send(const sentrel::platform::RelayedTrap& trap) {
    auto datagram = sentrel::platform::EncodeRelayedTrap(trap);
    ASSERT_TRUE(datagram.has_value());
    ASSERT_TRUE(sentrel::platform::SendRelayDatagram(socketPath_.c_str(), *datagram));
  }

  const std::string& home() const { return home_; }
  const std::string& socketPath() const { return socketPath_; }

 private:
  // Declared first, so it is constructed before the other members and destroyed after them.
  TempRegistry registry_;
  std::string home_;
  std::string socketPath_;
};

}  // namespace sentrel::testing
