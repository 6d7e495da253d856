// The library's class-object exports: DllGetClassObject and DllCanUnloadNow.
#include "components/com/component_classes.h"
#include "manager/components.h"

namespace sentrel::components {

// Holds the table that ties each class id to its factory and answers the loader from it:
// DllGetClassObject searches it, while DllCanUnloadNow looks only at the library's lock count. The
// table and factories are function-local statics, so the returned span stays valid after the call.
std::span<const ComponentClass> ComponentClasses() {
  static ComponentClassFactory parserFactory{&CreateTrapPacketParser};
  static ComponentClassFactory decoderFactory{&CreatePetDecoder};
  static ComponentClassFactory sinkFactory{&CreateAlertSink};
  static const ComponentClass classes[] = {
      {&CLSID_TrapPacketParser, "TrapPacketParser Class", &parserFactory},
      {&CLSID_PetDecoder, "PetDecoder Class", &decoderFactory},
      {&CLSID_AlertSink, "AlertSink Class", &sinkFactory},
  };
  return classes;
}

}  // namespace sentrel::components

SENTREL_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const auto& entry : sentrel::components::ComponentClasses()) {
    // The factory's AddRef takes a library lock for the caller; an interface it lacks leaves
    // *object null.
    if (*entry.clsid == clsid) return entry.factory->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

SENTREL_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return sentrel::components::LibraryInUse() ? S_FALSE : S_OK;
}
