// `sentrel-console watch`: subscribe to the receiver's events and print them until told to stop.
#pragma once

struct WatchOptions {
  bool init = false;  // call Init once subscribed
  bool json = false;
};

// Runs until SIGINT or SIGTERM, then unsubscribes; the process's exit status.
int RunWatch(const WatchOptions& options);
