// What the viewer command channel calls on the manager it serves.
#pragma once

#include "platform/com.h"

class ViewerCommandTarget {
 public:
  // Fans an alert count out to the subscribers; bstrServer may be null.
  virtual void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) = 0;
  // The manager's LoadOptions, called directly on the channel's thread.
  virtual HRESULT LoadOptions(LONG bShow) = 0;

 protected:
  ~ViewerCommandTarget() = default;
};
