// The caller of the incoming call a thread is carrying out, kept per thread.
#include "platform/posix/com_call_context.h"

#include "platform/com.h"

#include <utility>

namespace sentrel::platform {
namespace {

thread_local std::string callingClient;

}  // namespace

CallContextScope::CallContextScope(std::string client) : previous_(std::exchange(callingClient, std::move(client))) {}

CallContextScope::~CallContextScope() { callingClient = std::move(previous_); }

std::string CallingClient() { return callingClient; }

}  // namespace sentrel::platform
