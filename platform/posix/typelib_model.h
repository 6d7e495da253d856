// What a type library holds, as read from its text form (the IDL subset of the receiver's
// contract), and the reader of that text. Internal to the type-library backend.
#pragma once

#include "platform/typelib.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentrel::platform::typelib {

struct Parameter {
  std::string name;
  VARTYPE vt;            // VT_I4, VT_INT, VT_BSTR, or VT_USERDEFINED
  std::string typeName;  // the named type for VT_USERDEFINED
};

struct Method {
  std::string name;
  DISPID id;
  std::string help;
  std::vector<Parameter> parameters;
};

struct Constant {
  std::string name;
  LONG value;
};

struct Implemented {
  std::string interfaceName;
  INT flags;  // IMPLTYPEFLAG_
};

struct TypeDescription {
  TYPEKIND kind;
  std::string name;
  GUID guid = GUID_NULL;
  std::string help;
  WORD flags = 0;                     // TYPEFLAG_
  std::string baseName;               // interfaces: the interface derived from
  std::vector<Method> methods;        // interfaces
  std::vector<Constant> constants;    // enumerations
  std::string aliasTarget;            // aliases: the aliased type's name
  std::vector<Implemented> implemented;  // classes
};

struct LibraryDescription {
  std::string name;
  GUID guid = GUID_NULL;
  WORD major = 0;
  WORD minor = 0;
  std::string help;
  std::vector<TypeDescription> types;
};

// Reads the text; on failure gives nothing and says why in *error (with the line).
std::optional<LibraryDescription> ParseLibraryText(std::string_view text, std::string* error);

}  // namespace sentrel::platform::typelib
