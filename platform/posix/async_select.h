// Which thread's queue watches each socket selected with WSAAsyncSelect, so a receive
// on any thread can re-enable the socket's notification.
#pragma once

#include <vector>

#include "platform/sockets.h"

namespace sentrel::platform::detail {
// Called after every receive on a socket.
void RearmSelection(SOCKET s);
// Called by closesocket: no more notifications for the socket.
void ForgetSocket(SOCKET s);
// Drops registry entries whose queue already unselected them.
void ForgetSelections(const std::vector<SOCKET>& sockets);
}  // namespace sentrel::platform::detail
