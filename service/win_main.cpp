// The executable QRXSentrelManager.EXE on Windows: the system's entry point runs the entry
// routine, which reads the command line again with GetCommandLineA.
#include "service/service_module.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand) {
  return sentrel::service::SentrelMain(instance, previous, commandLine, showCommand);
}
