// The trap service on POSIX: the relay socket that snmptrapd's relay sends to, its reader
// thread, the queue of waiting traps, and SnmpMgrTrapListen / SnmpMgrGetTrapEx over them.
#include "platform/registry.h"
#include "platform/snmpapi.h"
#include "platform/threads.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace sentrel::platform {
namespace {

// Who may hand us traps: root, our own user, and the user the setting "RelaySender"
// names (the account snmptrapd runs as). The kernel vouches for the sender of each
// datagram (SO_PASSCRED), so the socket itself may be writable by everyone.
constexpr const char* kTrapServiceSenderValue = "RelaySender";

// Receives relayed traps on a Unix datagram socket and hands them out through the SNMP manager
// calls. Listen reads the settings, binds the socket and starts a reader thread, which checks each
// datagram's sender, decodes it, queues the trap and signals an event. SnmpMgrGetTrapEx takes the
// oldest trap from that queue and copies it into memory the caller must free. One service object
// holds the socket, queue and event for the whole process, and Close stops the thread before it
// releases what the thread uses.
struct Settings {
  bool enabled = false;
  std::string socketPath = kDefaultTrapRelaySocket;
  std::string sender;
};

// Without the registry key the defaults stand, and the default is disabled.
Settings ReadSettings() {
  Settings settings;
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTrapServiceParametersKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return settings;
  }
  DWORD type = 0;
  DWORD enabled = 0;
  DWORD size = sizeof(enabled);
  // Only a REG_DWORD equal to 1 enables the service; 2 or the text "1" leaves it off.
  if (RegQueryValueExA(key.get(), kTrapServiceEnabledValue, nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                       &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof(enabled)) {
    settings.enabled = enabled == 1;
  }
  auto readText = [&](const char* name, std::string& text) {
    char buffer[512] = {};
    // One byte is held back so that the zero-filled buffer stays terminated even if the stored
    // text has no terminator.
    DWORD textSize = sizeof(buffer) - 1;
    // A failed query, another type or an empty text leaves the default in place.
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &textSize) ==
            ERROR_SUCCESS &&
        type == REG_SZ && buffer[0] != '\0') {
      text = buffer;
    }
  };
  readText(kTrapServiceSocketValue, settings.socketPath);
  readText(kTrapServiceSenderValue, settings.sender);
  return settings;
}

// Resolves the sender's name once per opening of the service. A name that cannot be resolved adds
// nobody, so root and our own user remain.
std::set<uid_t> AllowedSenders(const std::string& sender) {
  std::set<uid_t> allowed{0, ::geteuid()};
  if (!sender.empty()) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(sender.c_str(), &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
      allowed.insert(found->pw_uid);
    }
  }
  return allowed;
}

struct FdCloser {
  void operator()(int fd) const { ::close(fd); }
};
// A file descriptor; -1 is empty.
using UniqueFd = UniqueAny<int, FdCloser, -1>;

// openMutex_ serialises opening and closing, and queueMutex_ guards waiting_. The reader uses the
// descriptors, allowed_ and event_ without a lock: they are set before it starts and released
// after it is joined.
class TrapService {
 public:
  // Opens the service on the first call; later calls get the same event until Close. Each failure
  // after Bind goes through Unbind, so a later call can start afresh.
  BOOL Listen(HANDLE* event) {
    std::lock_guard open(openMutex_);
    if (event_ != nullptr) {
      *event = event_;
      return TRUE;
    }
    Settings settings = ReadSettings();
    if (!settings.enabled) {
      SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
      return FALSE;
    }
    if (!Bind(settings.socketPath)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    int pipeEnds[2];
    // The reader polls without a timeout, so Close needs this pipe to wake it.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
      Unbind();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    wakeRead_.reset(pipeEnds[0]);
    wakeWrite_.reset(pipeEnds[1]);
    // A manual-reset event, initially unsignalled, which stays signalled until reset. A waiter
    // should reset it first and then drain the queue; in the other order, the signal of a trap
    // queued in between would be lost.
    HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (created == nullptr) {
      Unbind();
      return FALSE;
    }
    allowed_ = AllowedSenders(settings.sender);
    event_ = created;
    // Started last, because Read uses the members set above as soon as it runs.
    reader_ = std::thread([this] { Read(); });
    *event = event_;
    return TRUE;
  }

  // Stops the reader, then frees the socket, pipe and event, and drops traps nobody took. Does
  // nothing if the service is not open.
  void Close() {
    std::lock_guard open(openMutex_);
    if (event_ == nullptr) return;
    const char stop = 1;
    (void)!::write(wakeWrite_.get(), &stop, 1);
    // Must come before Unbind, or the reader could poll descriptors that are already closed or
    // reused.
    reader_.join();
    Unbind();
    CloseHandle(event_);
    event_ = nullptr;
    std::lock_guard lock(queueMutex_);
    waiting_.clear();
  }

  std::optional<RelayedTrap> Take() {
    std::lock_guard lock(queueMutex_);
    if (waiting_.empty()) return std::nullopt;
    RelayedTrap trap = std::move(waiting_.front());
    waiting_.pop_front();
    return trap;
  }

  // Back to the front, for a caller that could not hand it out.
  void PutBack(RelayedTrap trap) {
    {
      std::lock_guard lock(queueMutex_);
      // The front keeps arrival order: this trap was taken before the ones still waiting.
      waiting_.push_front(std::move(trap));
    }
    SetEvent(event_);
  }

 private:
  bool Bind(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminator in sun_path.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket left by an earlier run goes; anything else at the path is not ours.
    struct stat existing {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
    // socket.
    if (::lstat(path.c_str(), &existing) == 0) {
      if (!S_ISSOCK(existing.st_mode) || ::unlink(path.c_str()) != 0) return false;
    }
    socket_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket_.get() < 0) return false;
    int on = 1;
    int receiveBuffer = 4 * 1024 * 1024;
    ::setsockopt(socket_.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    // Credentials are switched on before bind gives the socket a name, so no datagram can be
    // queued without them.
    if (::setsockopt(socket_.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0 ||
        ::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      socket_.reset();
      return false;
    }
    // Recorded only after bind succeeds, so Unbind removes just a socket file that this object
    // created.
    path_ = path;
    ::chmod(path.c_str(), 0666);
    return true;
  }

  // Also cleans up a half-finished Listen: empty descriptors and an empty path are simply passed
  // over.
  void Unbind() {
    socket_.reset();
    wakeRead_.reset();
    wakeWrite_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

  // The reader thread's body: sleeps until the socket or the wake pipe has something, and ends on
  // the pipe or on a poll or socket error.
  void Read() {
    std::vector<BYTE> buffer(kMaxRelayDatagram);
    for (;;) {
      pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The pipe is looked at before the socket, so a stop request wins over datagrams that
      // arrived with it.
      if (ready < 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      // Empties the socket before polling again; the work is done in the condition.
      while (ReceiveOne(buffer)) {
      }
    }
  }

  // False when nothing more can be read now.
  bool ReceiveOne(std::vector<BYTE>& buffer) {
    iovec part{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT);
    // An interrupted call is tried again; any other error, such as an empty queue, sends the
    // reader back to poll.
    if (received < 0) return errno == EINTR;
    // True here means "dropped, go on reading". Cut-off data cannot be decoded, and cut-off
    // control data may lack the credentials.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || !FromAllowedSender(message)) return true;
    auto trap = DecodeRelayedTrap(std::span<const BYTE>(buffer.data(), static_cast<std::size_t>(received)));
    if (!trap) return true;
    {
      std::lock_guard lock(queueMutex_);
      // When the queue is full the new trap is dropped and the older ones are kept.
      if (waiting_.size() >= kMaxWaitingTraps) return true;
      waiting_.push_back(std::move(*trap));
    }
    // Signalled after the push, so a woken caller finds the trap in the queue.
    SetEvent(event_);
    return true;
  }

  // The first credentials header decides; a message without one is refused.
  bool FromAllowedSender(msghdr& message) const {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
          header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        ucred credentials{};
        // Copied out rather than cast, since CMSG_DATA need not be aligned for ucred.
        std::memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
        return allowed_.count(credentials.uid) != 0;
      }
    }
    return false;
  }

  std::mutex openMutex_;
  // Doubles as the open flag: null means the service is closed.
  HANDLE event_ = nullptr;
  UniqueFd socket_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::string path_;
  std::set<uid_t> allowed_;
  std::thread reader_;
  std::mutex queueMutex_;
  std::deque<RelayedTrap> waiting_;
};

TrapService& Service() {
  static TrapService* service = new TrapService;  // never destroyed: its reader may outlive exit
  return *service;
}

// Clears ok on a failed allocation and never sets it, so one flag can collect the result of many
// calls. Empty input gives null and is no failure.
BYTE* CopyBytes(const std::vector<BYTE>& bytes, bool& ok) {
  if (bytes.empty()) return nullptr;
  auto* copy = static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(bytes.size())));
  if (copy == nullptr) {
    ok = false;
    return nullptr;
  }
  std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

AsnOctetString OctetsOf(const std::vector<BYTE>& bytes, bool& ok) {
  AsnOctetString string{};
  string.stream = CopyBytes(bytes, ok);
  if (string.stream != nullptr) {
    string.length = static_cast<UINT>(bytes.size());
    // Marks the stream as allocated, which SnmpUtilVarBindListFree checks before freeing it.
    string.dynamic = TRUE;
  }
  return string;
}

AsnObjectIdentifier OidOf(const std::vector<UINT>& arcs, bool& ok) {
  AsnObjectIdentifier oid{};
  if (arcs.empty()) return oid;
  oid.ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(arcs.size() * sizeof(UINT))));
  if (oid.ids == nullptr) {
    ok = false;
    return oid;
  }
  std::memcpy(oid.ids, arcs.data(), arcs.size() * sizeof(UINT));
  // Set only once the arcs are there, so a failed copy leaves an empty OID that can still be
  // passed to SnmpUtilOidFree.
  oid.idLength = static_cast<UINT>(arcs.size());
  return oid;
}

AsnAny ValueOf(const RelayedBinding& binding, bool& ok) {
  AsnAny value{};
  value.asnType = binding.type;
  switch (binding.type) {
    case ASN_INTEGER:
      value.asnValue.number = static_cast<AsnInteger32>(binding.number);
      break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
    case ASN_UNSIGNED32:
      value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(binding.number);
      break;
    case ASN_COUNTER64:
      // The number is held signed, and the cast restores the upper half of the range: -1 becomes
      // 18446744073709551615.
      value.asnValue.counter64.QuadPart = static_cast<std::uint64_t>(binding.number);
      break;
    case ASN_OCTETSTRING:
    case ASN_IPADDRESS:
    case ASN_OPAQUE:
    case ASN_BITS:
      value.asnValue.string = OctetsOf(binding.octets, ok);
      break;
    case ASN_OBJECTIDENTIFIER:
      value.asnValue.object = OidOf(binding.oid, ok);
      break;
    default:
      // An unknown type is passed on as a null value, so the binding's name still reaches the
      // caller.
      value.asnType = ASN_NULL;
      break;
  }
  return value;
}

SnmpVarBindList BindingsOf(const std::vector<RelayedBinding>& bindings, bool& ok) {
  SnmpVarBindList list{};
  if (bindings.empty()) return list;
  list.list = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(static_cast<UINT>(bindings.size() * sizeof(SnmpVarBind))));
  if (list.list == nullptr) {
    ok = false;
    return list;
  }
  // Set before the entries are filled. The loop also runs on after a failure, so each entry is in
  // a state SnmpUtilVarBindListFree can release.
  list.len = static_cast<UINT>(bindings.size());
  for (std::size_t i = 0; i < bindings.size(); ++i) {
    list.list[i].name = OidOf(bindings[i].name, ok);
    list.list[i].value = ValueOf(bindings[i], ok);
  }
  return list;
}

}  // namespace

// Discards waiting traps; SnmpMgrTrapListen can open the service again afterwards.
void CloseTrapService() { Service().Close(); }

}  // namespace sentrel::platform

BOOL SnmpMgrTrapListen(HANDLE* event) {
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return sentrel::platform::Service().Listen(event);
}

// All or nothing: the outputs are written only after each copy has succeeded. On success the
// caller owns the OID, the strings and the binding list.
BOOL SnmpMgrGetTrapEx(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress,
                      AsnNetworkAddress* sourceAddress, AsnInteger32* genericTrap, AsnInteger32* specificTrap,
                      AsnOctetString* community, AsnTimeticks* timeStamp, SnmpVarBindList* variableBindings) {
  using namespace sentrel::platform;
  if (enterprise == nullptr || agentAddress == nullptr || sourceAddress == nullptr || genericTrap == nullptr ||
      specificTrap == nullptr || community == nullptr || timeStamp == nullptr || variableBindings == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<RelayedTrap> trap = Service().Take();
  if (!trap) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  bool ok = true;
  // Built in locals, so a failure halfway leaves the caller's variables untouched.
  AsnObjectIdentifier enterpriseOut = OidOf(trap->enterprise, ok);
  AsnOctetString agentOut = OctetsOf(trap->agentAddress, ok);
  AsnOctetString sourceOut = OctetsOf(trap->sourceAddress, ok);
  AsnOctetString communityOut = OctetsOf(trap->community, ok);
  SnmpVarBindList bindingsOut = BindingsOf(trap->bindings, ok);
  if (!ok) {
    SnmpUtilOidFree(&enterpriseOut);
    for (AsnOctetString* s : {&agentOut, &sourceOut, &communityOut}) SnmpUtilMemFree(s->stream);
    SnmpUtilVarBindListFree(&bindingsOut);
    // The trap goes back to the head of the queue and the event is signalled again, so it can be
    // fetched once memory allows.
    Service().PutBack(std::move(*trap));
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  *enterprise = enterpriseOut;
  *agentAddress = agentOut;
  *sourceAddress = sourceOut;
  *genericTrap = trap->genericTrap;
  *specificTrap = trap->specificTrap;
  *community = communityOut;
  *timeStamp = trap->timeStamp;
  *variableBindings = bindingsOut;
  return TRUE;
}
