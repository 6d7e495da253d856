// The viewer command channel: owns UDP port 8001, launches the viewer once, and acts on the
// viewer's command datagrams for as long as the process runs.
#pragma once

#include "viewer/viewer_command_target.h"

class ViewerChannel {
 public:
  // Starts the socket layer and the receiving thread at once.
  ViewerChannel();
  ViewerChannel(const ViewerChannel&) = delete;
  ViewerChannel& operator=(const ViewerChannel&) = delete;
  virtual ~ViewerChannel();

  // Set once by the manager right after building the channel; never cleared.
  void SetManager(ViewerCommandTarget* manager);
};
