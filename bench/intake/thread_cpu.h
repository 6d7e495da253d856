// BusiestThread: how much of a time window the busiest thread of a process spent on a CPU,
// from the per-thread tick counts in /proc; tells a receiver that ran out of CPU from one
// that waited.
#pragma once

#include <map>

namespace sentrel::bench {

class BusiestThread {
 public:
  // Watches the threads of pid, all but skipThread (the sender, say; 0 skips none).
  BusiestThread(int pid, int skipThread) : pid_(pid), skipThread_(skipThread) {}

  // Takes the starting counts.
  void Start();
  // The largest share (0 to about 1) of seconds that one thread ran since Start.
  double BusyShare(double seconds) const;

 private:
  std::map<int, double> Sample() const;

  int pid_;
  int skipThread_;
  std::map<int, double> start_;
};

}  // namespace sentrel::bench
