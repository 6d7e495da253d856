// bench-messages: the per-message cost of the thread message layer on its own, as the raw
// listener uses it: datagrams announced to the hidden dialog by WSAAsyncSelect, each
// taken with GetMessageA, dispatched, and received by the dialog procedure; and plain
// thread messages posted and taken on one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/messages.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "resources/dialog103.h"

namespace {

constexpr UINT kNotify = WM_USER + 60;
constexpr UINT kGiveUp = WM_APP + 61;
// Small enough that a batch fits the default receive buffer of a loopback socket.
constexpr int kBatch = 64;

int receivedInBatch = 0;

INT_PTR CALLBACK ReceivingProc(HWND, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message != kNotify) return FALSE;
  char buffer[4000];
  if (sentrel::platform::RecvDatagram(static_cast<SOCKET>(wParam), buffer, sizeof buffer) != SOCKET_ERROR) {
    ++receivedInBatch;
  }
  return TRUE;
}

// Posts kGiveUp to the creating thread if it is still running after `limit`, so a lost
// datagram ends the benchmark with an error instead of a wait without end.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit) : threadId_(GetCurrentThreadId()) {
    thread_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, limit, [this] { return done_; })) PostThreadMessageA(threadId_, kGiveUp, 0, 0);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  DWORD threadId_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

void BM_AnnouncedDatagrams(benchmark::State& state) {
  sentrel::resources::RegisterDialogs();
  HWND dialog = CreateDialogParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, &ReceivingProc, 0);
  SOCKET receiver = ::socket(AF_INET, SOCK_DGRAM, 0);
  SOCKET sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!dialog || bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      WSAAsyncSelect(receiver, dialog, kNotify, FD_READ) != 0) {
    state.SkipWithError("no socket or dialog");
    return;
  }
  const char trap[96] = {0x30};
  Watchdog watchdog(std::chrono::seconds(60));
  for (auto _ : state) {
    state.PauseTiming();
    receivedInBatch = 0;
    for (int i = 0; i < kBatch; ++i) {
      sendto(sender, trap, sizeof trap, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    state.ResumeTiming();
    MSG msg;
    while (receivedInBatch < kBatch && GetMessageA(&msg, nullptr, 0, 0) > 0 && msg.message != kGiveUp) {
      DispatchMessageA(&msg);
    }
    if (receivedInBatch < kBatch) {
      state.SkipWithError("a datagram was lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  closesocket(receiver);
  closesocket(sender);
  DestroyWindow(dialog);
}
BENCHMARK(BM_AnnouncedDatagrams)->UseRealTime();

void BM_PostAndTakeThreadMessage(benchmark::State& state) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD self = GetCurrentThreadId();
  for (auto _ : state) {
    PostThreadMessageA(self, WM_USER + 1, 0, 0);
    GetMessageA(&msg, nullptr, 0, 0);
    benchmark::DoNotOptimize(msg);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostAndTakeThreadMessage);

}  // namespace

BENCHMARK_MAIN();
