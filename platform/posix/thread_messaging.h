// What the thread layer tells the message layer: a thread made by CreateThread ends.
#pragma once

namespace sentrel::platform::detail {
// Drops the calling thread's message queue and destroys its windows, so nothing can be
// posted to the thread once its handle is signalled.
void EndThreadMessaging();
}  // namespace sentrel::platform::detail
