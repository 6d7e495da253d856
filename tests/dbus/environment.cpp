// Registers the program's private bus and registry with GoogleTest.
#include "dbus/bus_environment.h"

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new sentrel::testing::BusEnvironment);

}  // namespace
