// The common steps of the scripted client processes (dbus-test-client, soak-client): the
// manager created out of process, and the "ready" line followed by "init" requests read from
// standard input until it ends. Every line is flushed, since the parent reads them as they come.
#pragma once

#include "manager/interfaces.h"
#include "platform/com_ptr.h"

#include <cstdio>
#include <iostream>
#include <functional>
#include <string>

namespace sentrel::testing {

// Null, after printing "failed CoCreateInstance <hr>", when the manager cannot be created.
inline sentrel::platform::ComPtr<IQRXSentrelMgr> CreateManagerOutOfProcess() {
  sentrel::platform::ComPtr<IQRXSentrelMgr> manager;
  const HRESULT hr =
      CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr, manager.put_void());
  if (FAILED(hr)) {
    std::printf("failed CoCreateInstance 0x%08X\n", static_cast<unsigned>(hr));
    return {};
  }
  return manager;
}

// Prints "ready <cookie>", then answers each "init" line with "init <hr>" of a call to Init;
// returns at the end of standard input.
// other, when given, answers every line that is not "init".
inline void ServeInitRequests(IQRXSentrelMgr* manager, DWORD cookie,
                              const std::function<void(const std::string&)>& other = {}) {
  std::printf("ready %u\n", static_cast<unsigned>(cookie));
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "init") {
      std::printf("init 0x%08X\n", static_cast<unsigned>(manager->Init()));
    } else if (other) {
      other(line);
    }
    std::fflush(stdout);
  }
}

}  // namespace sentrel::testing
