// The executable QRXSentrelManager: rebuilds the Windows command line from the arguments
// and runs the entry routine.
#include "platform/module.h"
#include "platform/process.h"
#include "service/service_module.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  sentrel::platform::SetCommandLine(sentrel::platform::JoinCommandLine(std::vector<std::string>(argv, argv + argc)));
  return sentrel::service::SentrelMain(GetModuleHandleA(nullptr), nullptr, GetCommandLineA(), 1);
}
