// A stand-in mgmtapi.dll for tests: the three trap calls of the SNMP manager API over a
// queue that the test fills through FakeMgmtApiQueueTrap, in the same process. Wine's own
// mgmtapi.dll has SnmpMgrTrapListen as a stub and aborts in the other two, so the
// trap-service listener is tested against this one (WINEDLLOVERRIDES=mgmtapi=n, the DLL
// beside the test program). Everything handed out is allocated with SnmpUtilMemAlloc, as
// the caller frees it with the SnmpUtil release functions.
#include <winsock2.h>
#include <windows.h>
#include <mgmtapi.h>
#include <snmp.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct QueuedTrap {
  std::vector<UINT> enterprise;
  BYTE source[4];
  std::string community;
  INT genericTrap;
  INT specificTrap;
  UINT timeStamp;
  std::vector<UINT> bindingName;  // empty: no binding
  std::vector<BYTE> value;
};

struct TrapQueue {
  std::mutex lock;
  std::deque<QueuedTrap> traps;
  HANDLE event = nullptr;  // manual reset, signalled while traps wait
};

TrapQueue& Queue() {
  static TrapQueue* queue = new TrapQueue;
  return *queue;
}

template <typename T>
T* Allocated(const T* data, std::size_t count) {
  auto* copy = static_cast<T*>(SnmpUtilMemAlloc(static_cast<UINT>(count * sizeof(T) + 1)));
  if (copy != nullptr && count > 0) std::memcpy(copy, data, count * sizeof(T));
  return copy;
}

void FillOid(AsnObjectIdentifier* oid, const std::vector<UINT>& ids) {
  oid->idLength = static_cast<UINT>(ids.size());
  oid->ids = Allocated(ids.data(), ids.size());
}

void FillOctets(AsnOctetString* octets, const BYTE* data, std::size_t length) {
  octets->length = static_cast<UINT>(length);
  octets->stream = Allocated(data, length);
  octets->dynamic = TRUE;
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI SnmpMgrTrapListen(HANDLE* phTrapAvailable) {
  if (phTrapAvailable == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TrapQueue& queue = Queue();
  std::lock_guard hold(queue.lock);
  if (queue.event == nullptr) queue.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (queue.event == nullptr) return FALSE;
  if (!queue.traps.empty()) SetEvent(queue.event);
  *phTrapAvailable = queue.event;
  return TRUE;
}

__declspec(dllexport) BOOL WINAPI SnmpMgrGetTrapEx(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress,
                                                   AsnNetworkAddress* sourceAddress, AsnInteger* genericTrap,
                                                   AsnInteger* specificTrap, AsnOctetString* community,
                                                   AsnTimeticks* timeStamp, RFC1157VarBindList* variableBindings) {
  TrapQueue& queue = Queue();
  QueuedTrap trap;
  {
    std::lock_guard hold(queue.lock);
    if (queue.traps.empty()) {
      SetLastError(SNMP_MGMTAPI_NOTRAPS);
      return FALSE;
    }
    trap = std::move(queue.traps.front());
    queue.traps.pop_front();
  }
  FillOid(enterprise, trap.enterprise);
  FillOctets(agentAddress, trap.source, 4);
  FillOctets(sourceAddress, trap.source, 4);
  *genericTrap = trap.genericTrap;
  *specificTrap = trap.specificTrap;
  FillOctets(community, reinterpret_cast<const BYTE*>(trap.community.data()), trap.community.size());
  *timeStamp = trap.timeStamp;
  variableBindings->len = 0;
  variableBindings->list = nullptr;
  if (!trap.bindingName.empty()) {
    variableBindings->list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
    variableBindings->len = 1;
    SnmpVarBind& binding = variableBindings->list[0];
    FillOid(&binding.name, trap.bindingName);
    binding.value.asnType = ASN_OCTETSTRING;
    FillOctets(&binding.value.asnValue.string, trap.value.data(), trap.value.size());
  }
  return TRUE;
}

// Named arcs while the path is the standard one, numbers after, as the system renders
// (".iso.org.dod.internet.private.enterprises.3183.1.1").
__declspec(dllexport) BOOL WINAPI SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* string) {
  if (oid == nullptr || string == nullptr) return FALSE;
  static const struct {
    UINT arc;
    const char* name;
  } kPath[] = {{1, "iso"}, {3, "org"}, {6, "dod"}, {1, "internet"}, {4, "private"}, {1, "enterprises"}};
  std::string text;
  bool named = true;
  for (UINT i = 0; i < oid->idLength; ++i) {
    named = named && i < std::size(kPath) && oid->ids[i] == kPath[i].arc;
    text += "." + (named ? std::string(kPath[i].name) : std::to_string(oid->ids[i]));
  }
  *string = Allocated(text.c_str(), text.size() + 1);
  return *string != nullptr;
}

// Queues one trap (source: 4 address bytes; bindingName null: no binding) and signals the
// event SnmpMgrTrapListen gave.
__declspec(dllexport) BOOL WINAPI FakeMgmtApiQueueTrap(const UINT* enterprise, UINT enterpriseLength,
                                                       const BYTE* source, const char* community, INT genericTrap,
                                                       INT specificTrap, UINT timeStamp, const UINT* bindingName,
                                                       UINT bindingNameLength, const BYTE* value, UINT valueLength) {
  QueuedTrap trap;
  trap.enterprise.assign(enterprise, enterprise + enterpriseLength);
  std::memcpy(trap.source, source, 4);
  trap.community = community != nullptr ? community : "";
  trap.genericTrap = genericTrap;
  trap.specificTrap = specificTrap;
  trap.timeStamp = timeStamp;
  if (bindingName != nullptr) trap.bindingName.assign(bindingName, bindingName + bindingNameLength);
  if (value != nullptr) trap.value.assign(value, value + valueLength);
  TrapQueue& queue = Queue();
  std::lock_guard hold(queue.lock);
  queue.traps.push_back(std::move(trap));
  if (queue.event != nullptr) SetEvent(queue.event);
  return TRUE;
}

}  // extern "C"
