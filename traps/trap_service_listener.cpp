// The trap-service listener: list loading under the working-directory lock, the trap
// thread's wait / reset / drain loop, and the filling of one TrapRecord per trap.
#include "traps/trap_service_listener.h"

#include "traps/intake_counters.h"

#include "platform/codepage.h"
#include "platform/snmpapi.h"
#include "platform/workdir.h"
#include "settings/install_failure.h"
#include "settings/settings_store.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

namespace {

// The list file holds at most 100 entries of at most 101 bytes each (99 characters, CR,
// LF), so this much always reaches the last entry that counts.
constexpr std::size_t kListFileReadLimit = 16 * 1024;
constexpr std::size_t kCommunityBufferSize = 128;
constexpr const char* kRecordVersion = "1.0";

// Everything SnmpMgrGetTrapEx hands out for one trap, released together.
struct ServiceTrap {
  AsnObjectIdentifier enterprise{};
  AsnNetworkAddress agentAddress{};
  AsnNetworkAddress sourceAddress{};
  AsnInteger32 genericTrap = 0;
  AsnInteger32 specificTrap = 0;
  AsnOctetString community{};
  AsnTimeticks timeStamp = 0;
  SnmpVarBindList bindings{};

  ServiceTrap() = default;
  ServiceTrap(const ServiceTrap&) = delete;
  ServiceTrap& operator=(const ServiceTrap&) = delete;
  ~ServiceTrap() {
    SnmpUtilOidFree(&enterprise);
    for (AsnOctetString* octets : {&agentAddress, &sourceAddress, &community}) {
      if (octets->dynamic) SnmpUtilMemFree(octets->stream);
    }
    SnmpUtilVarBindListFree(&bindings);
  }

  bool Get() {
    return SnmpMgrGetTrapEx(&enterprise, &agentAddress, &sourceAddress, &genericTrap, &specificTrap, &community,
                            &timeStamp, &bindings) != FALSE;
  }
};

// A text from SnmpMgrOidToStr, released with SnmpUtilMemFree.
class SnmpText {
 public:
  SnmpText() = default;
  SnmpText(const SnmpText&) = delete;
  SnmpText& operator=(const SnmpText&) = delete;
  ~SnmpText() { SnmpUtilMemFree(text_); }

  bool FromOid(AsnObjectIdentifier* oid) { return SnmpMgrOidToStr(oid, &text_) != FALSE && text_ != nullptr; }
  const char* get() const { return text_; }

 private:
  LPSTR text_ = nullptr;
};

// The record's strings are freed when it goes, whatever happened to it.
struct OwnedTrapRecord {
  TrapRecord record{};
  OwnedTrapRecord() = default;
  OwnedTrapRecord(const OwnedTrapRecord&) = delete;
  OwnedTrapRecord& operator=(const OwnedTrapRecord&) = delete;
  ~OwnedTrapRecord() { FreeTrapRecordStrings(record); }
};

void PutMostSignificantFirst(BYTE (&bytes)[4], std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (24 - 8 * i));
}

bool HoldsOctets(BYTE type) {
  return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_BITS;
}

// 'a' or 'A' is drive 1; anything but a letter names no drive.
int DriveNumber(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a' + 1;
  if (letter >= 'A' && letter <= 'Z') return letter - 'A' + 1;
  return 0;
}

}  // namespace

TrapServiceListener::TrapServiceListener(AlertPipeline* owner, HANDLE trapEvent)
    : TrapListener(owner), trapEvent_(trapEvent) {}

TrapServiceListener::~TrapServiceListener() { StopListening(); }

bool TrapServiceListener::StartListening() {
  char home[kTextBufferSize] = {};
  SettingsStore settings;
  if (!settings.ReadSentrelHome(home)) throw InstallFailure{kHomeNotFound};
  LoadEnterpriseOidList(home);
  threadHandle_ = CreateThread(nullptr, 0, &TrapServiceListener::ThreadMain, this, 0, &threadId_);
  if (threadHandle_ == nullptr) threadId_ = 0;
  return threadHandle_ != nullptr;
}

void TrapServiceListener::LoadEnterpriseOidList(const char* home) {
  // The viewer launcher changes the same process-wide drive and directory.
  std::lock_guard lock(sentrel::platform::WorkingDirectoryLock());
  int savedDrive = sentrel::platform::CurrentDrive();
  char savedDirectory[kTextBufferSize] = {};
  bool haveDirectory = sentrel::platform::DriveDirectory(savedDrive, savedDirectory, sizeof(savedDirectory)) != nullptr;

  sentrel::platform::ChangeDrive(DriveNumber(home[0]));
  if (const char* colon = std::strchr(home, ':')) sentrel::platform::ChangeDirectory(colon + 1);

  std::ifstream file(kEnterpriseOidFileName, std::ios::binary);
  if (!file) {
    enterpriseOids_.SetDefault();
  } else {
    std::string text(kListFileReadLimit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    enterpriseOids_.Load(text);
  }

  sentrel::platform::ChangeDrive(savedDrive);
  if (haveDirectory) sentrel::platform::ChangeDirectory(savedDirectory);
}

void TrapServiceListener::StopListening() {
  if (threadHandle_ == nullptr) return;
  stopRequested_ = true;
  if (trapEvent_ != nullptr) SetEvent(trapEvent_);
  WaitForSingleObject(threadHandle_, INFINITE);
  CloseHandle(threadHandle_);
  threadHandle_ = nullptr;
  threadId_ = 0;
  stopRequested_ = false;
}

DWORD WINAPI TrapServiceListener::ThreadMain(void* parameter) {
  // The thread calls the subscribers' proxies. Windows counts a thread that never
  // initialised COM as a member of the process's multithreaded apartment while another
  // thread holds it open (RunServer's does, for good); Wine does not, so the thread joins it
  // here, for the rest of its life.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<TrapServiceListener*>(parameter)->Run();
  return 0;
}

void TrapServiceListener::Run() {
  if (trapEvent_ == nullptr) return;
  for (;;) {
    if (WaitForSingleObject(trapEvent_, INFINITE) != WAIT_OBJECT_0) return;
    if (stopRequested_) return;
    if (!ResetEvent(trapEvent_)) return;
    // A trap that arrives meanwhile sets the event again and waits for the next pass.
    while (!stopRequested_) {
      OwnedTrapRecord owned;
      Take taken = TakeTrap(owned.record);
      if (taken == Take::kNone) break;
      sentrel::traps::CountOne(sentrel::traps::TheIntakeCounters().serviceTraps);
      if (taken == Take::kAccepted) owner_->ProcessTrap(&owned.record);
    }
    if (stopRequested_) return;
  }
}

TrapServiceListener::Take TrapServiceListener::TakeTrap(TrapRecord& record) {
  ServiceTrap trap;
  if (!trap.Get()) return Take::kNone;

  // An enterprise that cannot be rendered is not filtered.
  SnmpText enterprise;
  if (enterprise.FromOid(&trap.enterprise)) {
    enterpriseOids_.DefaultIfFirstEmpty();
    if (!enterpriseOids_.Matches(enterprise.get())) return Take::kDropped;
    record.enterprise = sentrel::platform::AnsiToBstr(enterprise.get());
  }

  record.version = sentrel::platform::AnsiToBstr(kRecordVersion);
  record.genericTrap = static_cast<BYTE>(trap.genericTrap & 0xFF);
  PutMostSignificantFirst(record.specificTrap, static_cast<std::uint32_t>(trap.specificTrap));
  PutMostSignificantFirst(record.timeStamp, trap.timeStamp);

  // The address the datagram came from; the agent address inside the trap is not used.
  if (trap.sourceAddress.length == 4 && trap.sourceAddress.stream != nullptr) {
    const BYTE* a = trap.sourceAddress.stream;
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    record.sourceAddress = sentrel::platform::AnsiToBstr(text);
  }

  // Room for 127 octets and the NUL; a longer community is cut, never overruns.
  char community[kCommunityBufferSize] = {};
  if (trap.community.stream != nullptr) {
    std::memcpy(community, trap.community.stream, std::min<std::size_t>(trap.community.length, sizeof(community) - 1));
  }
  record.community = sentrel::platform::AnsiToBstr(community);

  if (trap.bindings.len > 0 && trap.bindings.list != nullptr) {
    SnmpVarBind& first = trap.bindings.list[0];
    SnmpText name;
    if (name.FromOid(&first.name)) {
      record.firstBindingName = sentrel::platform::AnsiToBstr(name.get());
      // Only the octets the value has, up to 46; the rest of the PET data stays zero.
      const AsnOctetString& value = first.value.asnValue.string;
      if (HoldsOctets(first.value.asnType) && value.stream != nullptr) {
        std::memcpy(record.petData, value.stream, std::min<std::size_t>(value.length, sizeof(record.petData)));
      }
    }
  }
  return Take::kAccepted;
}
