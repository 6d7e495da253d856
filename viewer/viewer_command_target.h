// What the viewer command channel calls on the manager it serves.
#pragma once

#include "platform/com.h"

class ViewerCommandTarget {
 public:
  // Fans an alert count out to the subscribers; bstrServer may be null.
  virtual void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) = 0;
  // Does what the manager's LoadOptions does, called directly on the channel's thread. A
  // plain C++ method of its own: it shares no name with a COM method, whose calling
  // convention differs on i686 Windows.
  virtual HRESULT OpenOptions(LONG bShow) = 0;

 protected:
  ~ViewerCommandTarget() = default;
};
