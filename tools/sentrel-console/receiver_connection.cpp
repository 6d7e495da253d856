// Activation of the receiver for the console, and the error people see when it fails.
#include "tools/sentrel-console/receiver_connection.h"

#include "platform/dbus.h"
#include "tools/sentrel-console/hresult_names.h"

#include <cstdio>

sentrel::platform::ComPtr<IQRXSentrelMgr> ConnectToReceiver() {
  sentrel::platform::ComPtr<IQRXSentrelMgr> manager;
  const HRESULT hr =
      CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr, manager.put_void());
  if (SUCCEEDED(hr)) return manager;
  std::fprintf(stderr, "sentrel-console: no receiver on the session bus (is QRXSentrelManager registered and running?)\n");
  std::fprintf(stderr, "sentrel-console: creating %s failed: %s\n",
               sentrel::platform::LocalServerBusName(CLSID_QRXSentrelMgr).c_str(), HresultName(hr).c_str());
  return {};
}
