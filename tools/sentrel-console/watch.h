// `sentrel-console watch`: subscribe to the receiver's events and print them until told to stop.
#pragma once

struct WatchOptions {
  bool init = false;  // call Init once subscribed
  bool json = false;
  bool once = false;  // end (exit 1) when the receiver leaves the bus instead of waiting for it
};

// Runs until SIGINT or SIGTERM, then unsubscribes; the process's exit status. When the
// receiver leaves the bus, says so, waits for its name to be owned again and subscribes
// anew (with once: exits 1 instead).
int RunWatch(const WatchOptions& options);
