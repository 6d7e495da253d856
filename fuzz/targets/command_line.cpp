// Fuzz target: a command line through the switch scan and the switch matching of the entry
// routine (each found switch compared, ignoring case, with the whole rest of the line).
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/module.h"
#include "service/service_module.h"

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The line the system hands over ends at its first NUL.
  const std::string line(reinterpret_cast<const char*>(data), size);
  const char* text = line.c_str();
  const size_t length = std::strlen(text);
  const char* previous = text;
  for (LPCSTR p = sentrel::service::NextSwitch(text, "-/"); p != nullptr; p = sentrel::service::NextSwitch(p, "-/")) {
    FUZZ_CHECK(p > previous && p <= text + length);
    FUZZ_CHECK(p[-1] == '-' || p[-1] == '/');
    previous = p;
    const bool unregister = lstrcmpiA(p, "UnregServer") == 0;
    const bool registerServer = lstrcmpiA(p, "RegServer") == 0;
    const bool service = lstrcmpiA(p, "Service") == 0;
    FUZZ_CHECK(unregister + registerServer + service <= 1);
  }
  FUZZ_CHECK(sentrel::service::NextSwitch(nullptr, "-/") == nullptr);
  return 0;
}
