// The raw port-162 listener: its thread binds the port, owns the hidden notification
// dialog and runs the message loop that receives one datagram per notification.
#include "traps/raw_trap_listener.h"

#include "platform/prompt.h"
#include "resources/dialog103.h"
#include "traps/arrived_message.h"
#include "traps/intake_counters.h"
#include "traps/intake_log.h"

#include <new>

namespace {

// How often StopListening repeats its quit request while the thread has no queue yet.
constexpr DWORD kQuitRetryMilliseconds = 10;

}  // namespace

TrapSocketDialog::~TrapSocketDialog() { Destroy(); }

bool TrapSocketDialog::Create() {
  sentrel::resources::RegisterDialogs();
  window_ = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(sentrel::resources::kTrapSocketDialogId), nullptr,
                               &TrapSocketDialog::DialogProc, 0);
  if (!window_) return false;
  SetWindowLongPtrA(window_, DWLP_USER, reinterpret_cast<LONG_PTR>(this));
  return true;
}

void TrapSocketDialog::Destroy() {
  if (!window_) return;
  DestroyWindow(window_);
  window_ = nullptr;
}

INT_PTR CALLBACK TrapSocketDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  auto* dialog = reinterpret_cast<TrapSocketDialog*>(GetWindowLongPtrA(window, DWLP_USER));
  if (!dialog) return FALSE;
  return dialog->HandleMessage(window, message, wParam);
}

INT_PTR TrapSocketDialog::HandleMessage(HWND window, UINT message, WPARAM wParam) {
  if (message == ArrivedMessageId() && message != 0) {
    if (listener_) listener_->OnSocketReadable();
    SetWindowLongPtrA(window, DWLP_MSGRESULT, 0);
    return TRUE;
  }
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(window, LOWORD(wParam));
    SetWindowLongPtrA(window, DWLP_MSGRESULT, 0);
    return TRUE;
  }
  return FALSE;
}

RawTrapListener::RawTrapListener(AlertPipeline* owner) : TrapListener(owner) {}

RawTrapListener::~RawTrapListener() { StopListening(); }

bool RawTrapListener::StartListening() {
  if (ArrivedMessageId() == 0) SetArrivedMessageId(RegisterWindowMessageA(kArrivedMessageName));
  threadHandle_ = CreateThread(nullptr, 0, &RawTrapListener::ThreadMain, this, 0, &threadId_);
  if (!threadHandle_) threadId_ = 0;
  return threadHandle_ != nullptr;
}

void RawTrapListener::StopListening() {
  if (!threadHandle_) return;
  // The thread makes its queue only when it builds its dialog, and may have ended
  // already (a failed bind): repeat the request until it is queued or the thread is gone.
  bool quitQueued = false;
  while (WaitForSingleObject(threadHandle_, quitQueued ? INFINITE : kQuitRetryMilliseconds) == WAIT_TIMEOUT) {
    quitQueued = PostThreadMessageA(threadId_, WM_QUIT, 0, 0) != FALSE;
  }
  CloseHandle(threadHandle_);
  threadHandle_ = nullptr;
  threadId_ = 0;
}

DWORD WINAPI RawTrapListener::ThreadMain(void* parameter) {
  // The thread calls the subscribers' proxies. Windows counts a thread that never
  // initialised COM as a member of the process's multithreaded apartment while another
  // thread holds it open (RunServer's does, for good); Wine does not, so the thread joins it
  // here, for the rest of its life.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  static_cast<RawTrapListener*>(parameter)->Listen();
  return 0;
}

void RawTrapListener::Listen() {
  TrapSocketDialog dialog;
  if (WSAStartup(MAKEWORD(2, 1), &startupData_) != 0) return;

  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ == INVALID_SOCKET) {
    WSACleanup();
    return;
  }
  SizeReceiveBuffer();
  sentrel::platform::EnableDropCount(socket_);

  address_ = sockaddr_in{};
  address_.sin_family = AF_INET;
  address_.sin_port = htons(kTrapPort);
  address_.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socket_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
    sentrel::platform::ShowMessageBox(kBindFailedText, kBindFailedCaption, MB_OK | MB_SERVICE_NOTIFICATION);
    CloseSocket();
    return;
  }

  if (dialog.Create()) {
    ShowWindow(dialog.window(), SW_SHOW);
    ShowWindow(dialog.window(), SW_HIDE);
    dialog.SetListener(this);
    if (WSAAsyncSelect(socket_, dialog.window(), ArrivedMessageId(), FD_READ) == 0) {
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    }
    dialog.Destroy();
  }
  CloseSocket();
}

void RawTrapListener::CloseSocket() {
  closesocket(socket_);
  socket_ = INVALID_SOCKET;
  WSACleanup();
}

void RawTrapListener::SizeReceiveBuffer() {
  sentrel::platform::SetReceiveBufferSize(socket_, kReceiveBufferBytes);
  // Linux reports the granted size doubled (data plus its bookkeeping).
  const int granted = sentrel::platform::ReceiveBufferSize(socket_) / 2;
  if (granted >= kReceiveBufferBytes) return;
  LogIntake("the trap socket's receive buffer is %d bytes, not the %d asked for (%d traps of %d bytes); raise "
            "net.core.rmem_max or run with CAP_NET_ADMIN",
            granted, kReceiveBufferBytes, kBufferedTraps, kLargestTrapBytes);
}

void RawTrapListener::CountKernelDrops(std::uint32_t dropCount) {
  // The system's count wraps at 32 bits; the difference does not care.
  const std::uint32_t dropped = dropCount - lastDropCount_;
  lastDropCount_ = dropCount;
  if (dropped == 0) return;
  sentrel::traps::CountOne(sentrel::traps::TheIntakeCounters().kernelDrops, dropped);
  dropsSinceLog_ += dropped;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDropLog_ < std::chrono::seconds(1)) return;
  LogIntake("the system dropped %llu traps on UDP port %u for a full receive buffer (%llu since the receiver started)",
            static_cast<unsigned long long>(dropsSinceLog_), static_cast<unsigned>(kTrapPort),
            static_cast<unsigned long long>(sentrel::traps::TheIntakeCounters().kernelDrops.load()));
  dropsSinceLog_ = 0;
  lastDropLog_ = now;
}

void RawTrapListener::OnSocketReadable() {
  if (!slots_) slots_.reset(new (std::nothrow) char[static_cast<std::size_t>(kBatchDatagrams) * kDatagramBufferSize]);
  if (!slots_) return;
  sentrel::platform::DatagramBatch batch;
  batch.slots = slots_.get();
  batch.slotBytes = kDatagramBufferSize;
  batch.capacity = kBatchDatagrams;
  batch.sizes = sizes_;
  for (int round = 0; round < kBatchesPerNotification; ++round) {
    batch.dropCountSeen = false;
    const int received = sentrel::platform::RecvDatagramBatch(socket_, batch);
    if (received <= 0) break;
    sentrel::traps::CountOne(sentrel::traps::TheIntakeCounters().rawDatagrams, static_cast<std::uint64_t>(received));
    if (batch.dropCountSeen) CountKernelDrops(batch.dropCount);
    owner_->BeginBatch();
    for (int i = 0; i < received; ++i) {
      // A datagram larger than its slot was dropped by the receive, as one larger than
      // 4000 bytes always is.
      if (sizes_[i] < 0) continue;
      const char* bytes = slots_.get() + static_cast<std::size_t>(i) * kDatagramBufferSize;
      owner_->ProcessDatagram(reinterpret_cast<const BYTE*>(bytes), sizes_[i]);
    }
    owner_->EndBatch();
    // Fewer than asked for: the socket is empty for now.
    if (received < kBatchDatagrams) break;
  }
  sentrel::platform::RearmNotification(socket_);
}
