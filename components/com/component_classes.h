// The library's three classes: what DllGetClassObject serves and DllRegisterServer writes.
#pragma once

#include "components/com/class_factory.h"

#include <span>

namespace sentrel::components {

struct ComponentClass {
  const CLSID* clsid;
  const char* name;  // the class key's default value
  ComponentClassFactory* factory;
};

std::span<const ComponentClass> ComponentClasses();

HRESULT CreateTrapPacketParser(REFIID iid, void** object);
HRESULT CreatePetDecoder(REFIID iid, void** object);
HRESULT CreateAlertSink(REFIID iid, void** object);

}  // namespace sentrel::components

