// Reading a remote object's introspection document with expat.
#include "platform/posix/dbus_introspection.h"

#include <expat.h>

#include <cstring>
#include <memory>
#include <set>
#include <type_traits>

namespace sentrel::platform::dbus {
namespace {

// Decides whether a D-Bus object implements an interface by fetching its introspection XML and
// streaming it through expat. The two element handlers share one Reading owned by the caller: they
// track the depth and collect method names, and the verdict is drawn only after the whole document
// has parsed. A bus error, malformed XML and a missing method all come out as false.
constexpr std::size_t kLargestDocument = 1 << 20;

// <node> <interface name=...> <method name=...>: depth 1, 2 and 3 of the document.
struct Reading {
  const std::string* interfaceName = nullptr;
  int depth = 0;
  bool inInterface = false;  // inside the wanted <interface> of the top node
  bool found = false;
  std::set<std::string> methods;
};

const char* NameAttribute(const XML_Char** attributes) {
  for (int i = 0; attributes[i] != nullptr; i += 2) {
    if (std::strcmp(attributes[i], "name") == 0) return attributes[i + 1];
  }
  return nullptr;
}

void XMLCALL OnStart(void* data, const XML_Char* element, const XML_Char** attributes) {
  auto* reading = static_cast<Reading*>(data);
  ++reading->depth;
  const char* name = NameAttribute(attributes);
  // The depth already counts this element, so the top node is 1 and its own interfaces are 2. An
  // interface inside a child node arrives at depth 3 and is not taken for the object's own.
  if (reading->depth == 2 && std::strcmp(element, "interface") == 0 && name != nullptr &&
      *reading->interfaceName == name) {
    reading->inInterface = true;
    reading->found = true;
  } else if (reading->depth == 3 && reading->inInterface && std::strcmp(element, "method") == 0 && name != nullptr) {
    reading->methods.insert(name);
  }
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  auto* reading = static_cast<Reading*>(data);
  // Tested before the decrement, while the closing element still has the depth it opened with.
  if (reading->depth == 2) reading->inInterface = false;
  --reading->depth;
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

}  // namespace

bool IntrospectionDeclares(std::string_view xml, const std::string& interfaceName,
                           std::span<const std::string> methodNames) {
  if (xml.size() > kLargestDocument) return false;
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(XML_ParserCreate(nullptr));
  if (!parser) return false;
  Reading reading;
  reading.interfaceName = &interfaceName;
  XML_SetUserData(parser.get(), &reading);
  XML_SetElementHandler(parser.get(), OnStart, OnEnd);
  // A document that breaks off after the wanted interface still fails, whatever the handlers have
  // collected.
  if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), XML_TRUE) != XML_STATUS_OK) return false;
  if (!reading.found) return false;
  // Extra methods do no harm, and an empty list is satisfied by the interface alone.
  for (const std::string& method : methodNames) {
    if (reading.methods.count(method) == 0) return false;
  }
  return true;
}

bool RemoteObjectImplements(sdbus::IProxy& proxy, const std::string& interfaceName,
                            std::span<const std::string> methodNames, std::chrono::milliseconds timeout) {
  std::string xml;
  try {
    sdbus::MethodCall call = proxy.createMethodCall("org.freedesktop.DBus.Introspectable", "Introspect");
    // The library takes the timeout in microseconds: 1500 ms goes out as 1500000.
    sdbus::MethodReply reply =
        proxy.callMethod(call, static_cast<std::uint64_t>(std::chrono::microseconds(timeout).count()));
    reply >> xml;
  } catch (const sdbus::Error&) {
    return false;
  }
  return IntrospectionDeclares(xml, interfaceName, methodNames);
}

}  // namespace sentrel::platform::dbus
