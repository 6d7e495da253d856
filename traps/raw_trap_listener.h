// The listener that binds UDP port 162 itself when the system's trap service cannot be
// used: its thread, its hidden socket-notification dialog, and the receive of one
// datagram per notification into the alert pipeline.
#pragma once

#include "platform/messages.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "traps/trap_listener.h"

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
  // Large enough that a burst waits in the kernel while the pipeline handles one trap.
  static constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;
  static constexpr const char* kBindFailedText = "Sentrel Manager Failed to bind Port(162)already in use";
  static constexpr const char* kBindFailedCaption = "QRX Sentrel Manager";

  explicit RawTrapListener(AlertPipeline* owner);
  // Stops the thread if it still runs.
  ~RawTrapListener() override;

  bool StartListening() override;
  // Posts WM_QUIT to the thread and waits for it to end; works when the thread ended by
  // itself. The quit is taken only between messages, so never inside ProcessDatagram.
  void StopListening() override;
  // One receive, one datagram into the pipeline.
  virtual void OnSocketReadable();

  SOCKET socket() const { return socket_; }

 private:
  static DWORD WINAPI ThreadMain(void* parameter);
  void Listen();
  void CloseSocket();

  // INVALID_SOCKET while closed (0 is a valid descriptor on POSIX).
  SOCKET socket_ = INVALID_SOCKET;
  sockaddr_in address_{};
  WSADATA startupData_{};
};
