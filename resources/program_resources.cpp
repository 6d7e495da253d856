// The program's compiled-in resources: the REGISTRY scripts and the TYPELIB
// (embedded_resources.inc) and the string table (strings.def), made known to the platform's
// resource functions while the program starts. A Windows build has them from
// QRXSentrelManager.rc instead, and the registration does nothing there.
#include "platform/resource_data.h"

namespace {

constexpr sentrel::platform::EmbeddedResource kResources[] = {
#define SENTREL_RESOURCE(type, id, text) {type, id, text},
#include "resources/embedded_resources.inc"
#undef SENTREL_RESOURCE
};

constexpr sentrel::platform::EmbeddedString kStrings[] = {
#define SENTREL_STRING(id, text) {id, text},
#include "resources/strings.def"
#undef SENTREL_STRING
};

// Runs with the program's static initialisers, before main and before any thread.
[[maybe_unused]] const bool registered = [] {
  sentrel::platform::SetProgramResources(kResources, kStrings);
  return true;
}();

}  // namespace
