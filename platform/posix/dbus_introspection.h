// Internal to the D-Bus transport: what a remote object says it implements, from its
// org.freedesktop.DBus.Introspectable data (every sdbus-c++, sd-bus, GDBus and dbus-python
// object answers it).
#pragma once

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <span>
#include <string>
#include <string_view>

namespace sentrel::platform::dbus {

// Whether the introspection document xml declares, on the node itself (not on a child
// node), interfaceName with a method of each of the given names. False for a document that
// is not well-formed XML or larger than 1 MiB.
bool IntrospectionDeclares(std::string_view xml, const std::string& interfaceName,
                           std::span<const std::string> methodNames);

// Asks proxy's object, within timeout, whether it implements interfaceName with those
// methods. False when it says otherwise, when nothing answers at its path, when it does
// not answer in time or when its peer is gone: in none of those can it be called.
bool RemoteObjectImplements(sdbus::IProxy& proxy, const std::string& interfaceName,
                            std::span<const std::string> methodNames, std::chrono::milliseconds timeout);

}  // namespace sentrel::platform::dbus
