// The id of the registered window message "SentrelArrived", the raw listener's socket
// notification. Written once at start-up before other threads exist, read afterwards.
#pragma once

#include "platform/wintypes.h"

inline constexpr const char* kArrivedMessageName = "SentrelArrived";

// 0 until SetArrivedMessageId has run.
UINT ArrivedMessageId();
void SetArrivedMessageId(UINT id);
