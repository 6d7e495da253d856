// Internal to the POSIX COM layer: the transport marks the thread that carries out a call
// from another process with the caller's name, for CallingClient.
#pragma once

#include <string>

namespace sentrel::platform {

// While it lives, CallingClient() on this thread gives client; the previous caller (of an
// enclosing call) comes back when it ends.
class CallContextScope {
 public:
  explicit CallContextScope(std::string client);
  CallContextScope(const CallContextScope&) = delete;
  CallContextScope& operator=(const CallContextScope&) = delete;
  ~CallContextScope();

 private:
  std::string previous_;
};

}  // namespace sentrel::platform
