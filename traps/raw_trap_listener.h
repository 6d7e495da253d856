// The listener that binds UDP port 162 itself when the system's trap service cannot be
// used: its thread, its hidden socket-notification dialog, and the receive of one
// datagram per notification into the alert pipeline.
#pragma once

#include "platform/messages.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "traps/trap_listener.h"

#include <chrono>
#include <cstdint>
#include <memory>

class RawTrapListener;

// The hidden modeless dialog (template 103) that receives the socket's "SentrelArrived"
// notifications on the listener thread and hands them to its listener.
class TrapSocketDialog {
 public:
  TrapSocketDialog() = default;
  TrapSocketDialog(const TrapSocketDialog&) = delete;
  TrapSocketDialog& operator=(const TrapSocketDialog&) = delete;
  // Destroys the window if it is still there.
  ~TrapSocketDialog();

  // Creates the window from template 103 with no parent and creation parameter 0.
  bool Create();
  void SetListener(RawTrapListener* listener) { listener_ = listener; }
  void Destroy();
  HWND window() const { return window_; }

  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  INT_PTR HandleMessage(HWND window, UINT message, WPARAM wParam);

  HWND window_ = nullptr;
  RawTrapListener* listener_ = nullptr;
};

class RawTrapListener : public TrapListener {
 public:
  static constexpr USHORT kTrapPort = 162;
  static constexpr int kDatagramBufferSize = 4000;
  // The receive buffer holds a burst of this many of the largest traps while the pipeline
  // catches up; a smaller buffer the system grants is logged.
  static constexpr int kBufferedTraps = 20000;
  static constexpr int kLargestTrapBytes = 1400;
  static constexpr int kReceiveBufferBytes = kBufferedTraps * kLargestTrapBytes;
  // Datagrams taken per receive call (and per journal batch).
  static constexpr int kBatchDatagrams = 64;
  // Receive calls per notification at most, so a storm cannot keep the thread from its
  // message queue; what is left is announced again at once.
  static constexpr int kBatchesPerNotification = 16;
  static constexpr const char* kBindFailedText = "Sentrel Manager Failed to bind Port(162)already in use";
  static constexpr const char* kBindFailedCaption = "QRX Sentrel Manager";

  explicit RawTrapListener(AlertPipeline* owner);
  // Stops the thread if it still runs.
  ~RawTrapListener() override;

  bool StartListening() override;
  // Posts WM_QUIT to the thread and waits for it to end; works when the thread ended by
  // itself. The quit is taken only between messages, so never inside ProcessDatagram.
  void StopListening() override;
  // Takes every datagram queued now (in batches), each into the pipeline, and re-enables the
  // notification once at the end.
  virtual void OnSocketReadable();

  SOCKET socket() const { return socket_; }

 private:
  static DWORD WINAPI ThreadMain(void* parameter);
  void Listen();
  void CloseSocket();
  void SizeReceiveBuffer();
  // Adds what the system dropped since the last batch to the counters; logs it at most once
  // a second.
  void CountKernelDrops(std::uint32_t dropCount);

  // INVALID_SOCKET while closed (0 is a valid descriptor on POSIX).
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in address_{};
  WSADATA startupData_{};
  // The batch's slots, made when the thread starts listening.
  std::unique_ptr<char[]> slots_;
  int sizes_[kBatchDatagrams] = {};
  std::uint32_t lastDropCount_ = 0;
  std::uint64_t dropsSinceLog_ = 0;
  std::chrono::steady_clock::time_point lastDropLog_{};
};
