// The process-wide id of the "SentrelArrived" message.
#include "traps/arrived_message.h"

#include <atomic>

namespace {
std::atomic<UINT> arrivedMessageId{0};
}

UINT ArrivedMessageId() { return arrivedMessageId.load(std::memory_order_acquire); }

void SetArrivedMessageId(UINT id) { arrivedMessageId.store(id, std::memory_order_release); }
