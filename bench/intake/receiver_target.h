// ReceiverTarget: the real manager with the real components loaded from a temporary
// registry, its raw port-162 listener started by Init, and one subscriber that counts the
// AlertTrigger events it hears.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace sentrel::bench {

class ReceiverTarget {
 public:
  static constexpr unsigned short kPort = 162;

  ReceiverTarget();
  ReceiverTarget(const ReceiverTarget&) = delete;
  ReceiverTarget& operator=(const ReceiverTarget&) = delete;
  ~ReceiverTarget();

  // Registers the components, writes the settings, runs Init and subscribes. Empty on
  // success; what failed otherwise.
  std::string Start();
  // AlertTrigger events heard so far.
  std::uint64_t Received() const;
  // What the manager was built from, for the report.
  std::string Description() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sentrel::bench
