// The viewer channel's receiving thread: bind UDP 8001, launch the viewer, then take one
// datagram after the other from this machine and act on it.
#include "viewer/viewer_channel.h"

#include "platform/netif.h"
#include "platform/threads.h"
#include "settings/settings_store.h"
#include "viewer/viewer_datagram.h"
#include "viewer/viewer_counters.h"
#include "viewer/viewer_launcher.h"

#include <string_view>

namespace {

constexpr unsigned short kViewerPort = 8001;
constexpr WORD kSocketsVersion = 0x0102;
// 4999 bytes of a datagram and the NUL after them; a longer datagram is refused whole.
constexpr int kReceiveBufferSize = 5000;
constexpr DWORD kStopWaitMilliseconds = 30000;

}  // namespace

ViewerChannel::ViewerChannel() {
  if (WSAStartup(kSocketsVersion, &wsaData_) != 0) return;
  socketsStarted_ = true;
  thread_ = CreateThread(nullptr, 0, &ViewerChannel::ReceiveThread, this, 0, &threadId_);
}

ViewerChannel::~ViewerChannel() {
  StopForTests();
  if (socketsStarted_) WSACleanup();
}

void ViewerChannel::SetManager(ViewerCommandTarget* manager) { manager_.store(manager); }

DWORD WINAPI ViewerChannel::ReceiveThread(void* channel) {
  // The thread calls the subscribers' proxies. Windows counts a thread that never
  // initialised COM as a member of the process's multithreaded apartment while another
  // thread holds it open (RunServer's does, for good); Wine does not, so the thread joins it
  // here, for the rest of its life.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<ViewerChannel*>(channel)->Receive();
  return 0;
}

bool ViewerChannel::Bind() {
  std::lock_guard<std::mutex> hold(busy_);
  if (stopping_) return false;
  socket_ = socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ == INVALID_SOCKET) return false;
  localAddress_.sin_family = AF_INET;
  localAddress_.sin_port = htons(kViewerPort);
  localAddress_.sin_addr.s_addr = htonl(INADDR_ANY);
  // A failed bind ends the thread; the socket stays open until the channel goes.
  return bind(socket_, reinterpret_cast<const sockaddr*>(&localAddress_), sizeof localAddress_) == 0;
}

void ViewerChannel::Receive() {
  SettingsStore settings;
  if (!Bind()) return;
  {
    std::lock_guard<std::mutex> hold(busy_);
    if (stopping_) return;
    ViewerLauncher launcher;
    launcher.LaunchViewer(true);
  }

  char buffer[kReceiveBufferSize];
  for (;;) {
    sockaddr_in sender{};
    const int received = sentrel::platform::RecvDatagramFrom(socket_, buffer, kReceiveBufferSize - 1, &sender);
    std::lock_guard<std::mutex> hold(busy_);
    if (stopping_) return;
    if (received == SOCKET_ERROR) continue;
    auto& counters = sentrel::viewer::TheViewerCounters();
    if (!sentrel::platform::IsOwnAddress(sender)) {
      counters.datagramsRefused.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    buffer[received] = '\0';
    const ViewerCommand command = ParseViewerDatagram(std::string_view(buffer, static_cast<size_t>(received)));
    if (command.type == ViewerCommandType::kNone) {
      counters.datagramsRefused.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    counters.datagramsAccepted.fetch_add(1, std::memory_order_relaxed);
    try {
      ApplyViewerCommand(command, manager_.load(), settings);
    } catch (const sentrel::platform::ThreadExitRequest&) {
      throw;
    } catch (...) {
      // One datagram's failure ends the handling of that datagram only.
    }
  }
}

void ViewerChannel::StopForTests() {
  if (thread_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(busy_);
    stopping_ = true;
    // Wakes a receive in progress: it returns at once, and so does every later one.
    if (socket_ != INVALID_SOCKET) sentrel::platform::ShutdownReceive(socket_);
  }
  const bool ended = WaitForSingleObject(thread_, kStopWaitMilliseconds) == WAIT_OBJECT_0;
  CloseHandle(thread_);
  thread_ = nullptr;
  // A thread that did not end in time may still use the socket: it is left open then.
  if (ended && socket_ != INVALID_SOCKET) closesocket(socket_);
  if (ended) socket_ = INVALID_SOCKET;
}

bool ViewerChannel::ThreadEndedForTests(DWORD timeoutMilliseconds) {
  return thread_ != nullptr && WaitForSingleObject(thread_, timeoutMilliseconds) == WAIT_OBJECT_0;
}
