// What the viewer command channel has taken and refused since the process started.
#pragma once

#include <atomic>
#include <cstdint>

namespace sentrel::viewer {

struct ViewerCounters {
  std::atomic<std::uint64_t> datagramsAccepted{0};  // datagrams from an accepted sender that were handled
  std::atomic<std::uint64_t> datagramsRefused{0};   // datagrams refused (sender or content)
};

inline ViewerCounters& TheViewerCounters() {
  static ViewerCounters counters;
  return counters;
}

}  // namespace sentrel::viewer
