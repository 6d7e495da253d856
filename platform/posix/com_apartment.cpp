// CoInitialize and CoUninitialize as a per-thread count, and CoInitializeSecurity as a
// record of what was asked. There is no apartment marshalling here: every thread calls
// objects directly, as the receiver's multithreaded apartment does.
#include "platform/com.h"

#include <mutex>

namespace {

thread_local int initCount = 0;

std::mutex securityMutex;
bool securityRecorded = false;
sentrel::platform::ComSecurity recordedSecurity{};

}  // namespace

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, DWORD) { return initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  if (initCount > 0) --initCount;
}

HRESULT CoInitializeSecurity(void*, LONG authServices, void*, void*, DWORD authnLevel,
                             DWORD impLevel, void*, DWORD capabilities, void*) {
  std::lock_guard lock(securityMutex);
  recordedSecurity = {authServices, authnLevel, impLevel, capabilities};
  securityRecorded = true;
  return S_OK;
}

namespace sentrel::platform {

bool RecordedComSecurity(ComSecurity* settings) {
  std::lock_guard lock(securityMutex);
  if (settings != nullptr && securityRecorded) *settings = recordedSecurity;
  return securityRecorded;
}

}  // namespace sentrel::platform
