// The viewer command channel: owns UDP port 8001, launches the viewer once, and acts on the
// viewer's command datagrams for as long as the process runs.
#pragma once

#include "platform/sockets.h"
#include "viewer/viewer_command_target.h"

#include <atomic>
#include <mutex>

class ViewerChannel {
 public:
  // Starts the socket layer and the receiving thread at once.
  ViewerChannel();
  ViewerChannel(const ViewerChannel&) = delete;
  ViewerChannel& operator=(const ViewerChannel&) = delete;
  // Stops the receiving thread (StopForTests) and releases the socket layer.
  virtual ~ViewerChannel();

  // Set once by the manager right after building the channel; never cleared.
  void SetManager(ViewerCommandTarget* manager);

  // Ends the receiving thread and closes the socket. Waits while the thread is inside the
  // launcher or handling a datagram, so neither is ever cut short. The product never stops
  // the channel; tests and the destructor do.
  void StopForTests();
  // True once the receiving thread has ended (within timeoutMilliseconds), as it does early
  // when the port cannot be bound.
  bool ThreadEndedForTests(DWORD timeoutMilliseconds);

 private:
  static DWORD WINAPI ReceiveThread(void* channel);
  void Receive();
  // Creates and binds the socket; false ends the thread.
  bool Bind();

  SOCKET socket_ = INVALID_SOCKET;
  WSADATA wsaData_{};
  sockaddr_in localAddress_{};
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  std::atomic<ViewerCommandTarget*> manager_{nullptr};
  bool socketsStarted_ = false;
  // Held by the thread while it launches the viewer or handles a datagram, and by a stop.
  std::mutex busy_;
  bool stopping_ = false;
};
