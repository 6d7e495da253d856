// Interfaces for the D-Bus transport from their type information: which library describes
// an interface or a class, what its methods look like on the wire, and calls through a
// vtable in both directions (libffi builds the calls and the proxies' method slots).
#include "platform/posix/dbus_contract.h"

#include "platform/codepage.h"
#include "platform/module.h"
#include "platform/registry.h"

#include <cxxabi.h>
#include <ffi.h>

#include <cstdio>
#include <typeinfo>
#include <map>
#include <mutex>

namespace sentrel::platform::dbus {

// The libffi description of a call through one vtable slot: the interface pointer, then the
// parameters in order, answering a 32-bit HRESULT.
struct CallShape {
  // The cif keeps a pointer into this vector, so the vector must be complete before ffi_prep_cif
  // runs and must not change afterwards.
  std::vector<ffi_type*> types;
  ffi_cif cif;
};

namespace {

// ---- Where the type information comes from ----------------------------------------------

std::string ReadClassesRootText(const std::string& path, const char* valueName = nullptr) {
  // A missing key, a missing value, another type than REG_SZ and text too long for the buffer all
  // come back as the empty string, so callers can't tell them apart.
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  char text[512] = {};
  // One byte is held back from the query so that the zeroed buffer still ends in a terminator when
  // the stored text has none.
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), valueName, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return text;
}

// Both parts are hexadecimal, as in TypeLib keys: "1.a" gives major 1, minor 10. The trailing %c
// only matches leftover text, so "1.0z" converts three items and is refused. The outputs are
// written only on success.
bool ParseVersion(const std::string& text, WORD* major, WORD* minor) {
  unsigned a = 0;
  unsigned b = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%x.%x%c", &a, &b, &end) != 2 || a > 0xFFFF || b > 0xFFFF) return false;
  *major = static_cast<WORD>(a);
  *minor = static_cast<WORD>(b);
  return true;
}

// The registered library libid; with no version given, the first registered version.
ComPtr<ITypeLib> RegisteredLibrary(const std::string& libid, const std::string& version) {
  GUID guid{};
  if (!GuidFromString(libid, &guid)) return {};
  std::vector<std::string> versions;
  if (!version.empty()) {
    versions.push_back(version);
  } else {
    UniqueHkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, ("TypeLib\\" + libid).c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
      // Subkeys are taken in enumeration order, not by version number, and the first error of any
      // kind ends the list. The bound of 64 keeps the loop finite.
      for (DWORD i = 0; i < 64; ++i) {
        char name[64];
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        versions.emplace_back(name);
      }
    }
  }
  // Names that are not versions, or whose library does not load, are passed over. A caller that
  // named a version has only that one entry here, so no other version is tried for it.
  for (const std::string& text : versions) {
    WORD major = 0;
    WORD minor = 0;
    if (!ParseVersion(text, &major, &minor)) continue;
    ComPtr<ITypeLib> library;
    if (SUCCEEDED(LoadRegTypeLib(guid, major, minor, 0, library.put()))) return library;
  }
  return {};
}

// The type library the program carries (its TYPELIB resource).
ComPtr<ITypeLib> ProgramLibrary() {
  char path[MAX_PATH] = {};
  // A returned length equal to the buffer size means the path was cut off, and a truncated path
  // must not be loaded.
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  ComPtr<ITypeLib> library;
  if (FAILED(LoadTypeLib(Bstr::FromAnsi(path).get(), library.put()))) return {};
  return library;
}

// A null library is accepted so that callers can pass on the result of a failed library lookup
// without testing it first.
ComPtr<ITypeInfo> InfoOfGuid(ITypeLib* library, REFGUID guid) {
  ComPtr<ITypeInfo> info;
  if (library == nullptr || FAILED(library->GetTypeInfoOfGuid(guid, info.put()))) return {};
  return info;
}

// ---- What a method looks like on the wire -----------------------------------------------

// 'i' for 32-bit integers and enumerations (through aliases), 's' for BSTRs; 0 otherwise.
char WireTypeOf(ITypeInfo* info, const TYPEDESC& type, int depth = 0) {
  switch (type.vt) {
    case VT_I4:
    case VT_INT:
      return 'i';
    case VT_BSTR:
      return 's';
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> named;
      // The depth limit stops a chain of aliases that refers back to itself. The reference is
      // relative to the type information it was read from, which is why the recursion below passes
      // the named type and not info.
      if (depth > 8 || FAILED(info->GetRefTypeInfo(type.hreftype, named.put()))) return 0;
      TYPEATTR* attr = nullptr;
      if (FAILED(named->GetTypeAttr(&attr))) return 0;
      char wire = 0;
      if (attr->typekind == TKIND_ENUM) wire = 'i';
      // The alias target lies inside attr, so the recursion has to finish before ReleaseTypeAttr.
      if (attr->typekind == TKIND_ALIAS) wire = WireTypeOf(named.get(), attr->tdescAlias, depth + 1);
      named->ReleaseTypeAttr(attr);
      return wire;
    }
    default:
      return 0;
  }
}

// Builds the libffi call description from a wire signature: "si" becomes pointer (the interface),
// pointer (the BSTR), 32-bit integer, with a 32-bit integer result. The same shape serves outgoing
// calls in CallObjectMethod and the closures made in BuildVtable. Null when libffi refuses it.
std::shared_ptr<const CallShape> ShapeOf(const std::string& signature) {
  auto shape = std::make_shared<CallShape>();
  shape->types.push_back(&ffi_type_pointer);
  for (char c : signature) shape->types.push_back(c == 's' ? &ffi_type_pointer : &ffi_type_sint32);
  if (ffi_prep_cif(&shape->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(shape->types.size()), &ffi_type_sint32,
                   shape->types.data()) != FFI_OK) {
    return nullptr;
  }
  return shape;
}

// A dual interface's type information as its interface view (the vtable's description).
ComPtr<ITypeInfo> InterfaceView(ComPtr<ITypeInfo> info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return {};
  // The kind is copied out because attr is invalid once released.
  const TYPEKIND kind = attr->typekind;
  info->ReleaseTypeAttr(attr);
  if (kind == TKIND_INTERFACE) return info;
  if (kind != TKIND_DISPATCH) return {};
  HREFTYPE view = 0;
  ComPtr<ITypeInfo> out;
  // Index -1 asks a dual interface for its vtable half. A dispatch-only interface has none, so the
  // call fails and the interface counts as not carried.
  if (FAILED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &view)) || FAILED(info->GetRefTypeInfo(view, out.put()))) {
    return {};
  }
  return out;
}

// Turns type information into a contract, all or nothing: one method that cannot be described
// gives null for the interface, so a contract in use has a signature, a name and a call shape for
// each of its methods.
std::unique_ptr<ContractInterface> Describe(ComPtr<ITypeInfo> found, REFIID iid) {
  ComPtr<ITypeInfo> info = InterfaceView(std::move(found));
  if (!info) return nullptr;
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return nullptr;
  const WORD functions = attr->cFuncs;
  info->ReleaseTypeAttr(attr);

  auto contract = std::make_unique<ContractInterface>();
  contract->iid = iid;
  Bstr name;
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr))) return nullptr;
  contract->name = name.ToAnsi();
  for (UINT i = 0; i < functions; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) return nullptr;
    ContractMethod method;
    method.dispid = desc->memid;
    // oVft is a byte offset. With 8-byte pointers an offset of 56 is slot 7, the first one after
    // IDispatch's seven.
    method.slot = static_cast<UINT>(desc->oVft) / sizeof(void*);
    // Only plain vtable methods that return HRESULT qualify; property accessors and methods with
    // optional or variable arguments do not. The loop below also refuses output parameters, since
    // a reply carries only the HRESULT back to the caller.
    bool carried = desc->funckind == FUNC_PUREVIRTUAL && desc->invkind == INVOKE_FUNC &&
                   desc->elemdescFunc.tdesc.vt == VT_HRESULT && desc->cParamsOpt == 0;
    for (SHORT p = 0; carried && p < desc->cParams; ++p) {
      const ELEMDESC& param = desc->lprgelemdescParam[p];
      const char wire = WireTypeOf(info.get(), param.tdesc);
      carried = wire != 0 && (param.paramdesc.wParamFlags & PARAMFLAG_FOUT) == 0;
      method.signature += wire;
    }
    // Read before desc is released. The extra entry is for the method's own name, which GetNames
    // puts ahead of the parameter names.
    const UINT wanted = static_cast<UINT>(desc->cParams) + 1;
    info->ReleaseFuncDesc(desc);
    // A method the wire cannot carry makes the whole interface one it does not carry.
    if (!carried) return nullptr;
    std::vector<BSTR> names(wanted, nullptr);
    UINT got = 0;
    const HRESULT named = info->GetNames(method.dispid, names.data(), wanted, &got);
    // Each returned BSTR belongs to this code, so all of them are attached before the result is
    // checked; an early return would leak them.
    for (UINT n = 0; n < got; ++n) {
      Bstr owned = Bstr::Attach(names[n]);
      if (n == 0) method.name = owned.ToAnsi();
      else method.paramNames.push_back(owned.ToAnsi());
    }
    if (FAILED(named) || method.name.empty()) return nullptr;
    // Type libraries may leave parameters unnamed. Padding keeps one name per signature character:
    // with three parameters and one name, "arg1" and "arg2" are added.
    while (method.paramNames.size() < method.signature.size()) {
      method.paramNames.push_back("arg" + std::to_string(method.paramNames.size()));
    }
    method.shape = ShapeOf(method.signature);
    if (!method.shape) return nullptr;
    contract->methods.push_back(std::move(method));
  }
  return contract;
}

// Entries are added under the mutex and not removed. The contracts are separate heap objects, so
// pointers to them stay valid after the lock is released and while the maps grow.
struct Contracts {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<ContractInterface>> interfaces;  // by IID text; null: not carried
  std::map<std::string, std::unique_ptr<ClassContract>> classes;
};

Contracts& TheContracts() {
  static Contracts* contracts = new Contracts;  // never destroyed: proxies point into it
  return *contracts;
}

// The caller must hold contracts.mutex. FindClassContract already does when it looks up each
// interface, and calling FindInterface from there would lock the same non-recursive mutex twice.
const ContractInterface* FindInterfaceLocked(Contracts& contracts, REFIID iid) {
  const std::string key = GuidToString(iid);
  if (auto found = contracts.interfaces.find(key); found != contracts.interfaces.end()) return found->second.get();
  const std::string interfaceKey = "Interface\\" + key + "\\TypeLib";
  ComPtr<ITypeInfo> info = InfoOfGuid(
      RegisteredLibrary(ReadClassesRootText(interfaceKey), ReadClassesRootText(interfaceKey, "Version")).get(), iid);
  // The program's own library is the fallback when the registry leads to no library that describes
  // iid.
  if (!info) info = InfoOfGuid(ProgramLibrary().get(), iid);
  std::unique_ptr<ContractInterface> contract = info ? Describe(info, iid) : nullptr;
  // A null result is stored as well, so a failed lookup is not repeated: an interface registered
  // later is not noticed by this process.
  return (contracts.interfaces[key] = std::move(contract)).get();
}

}  // namespace

const ContractInterface* FindInterface(REFIID iid) {
  Contracts& contracts = TheContracts();
  std::lock_guard lock(contracts.mutex);
  return FindInterfaceLocked(contracts, iid);
}

// Always yields a contract. A class without usable type information gets one with no incoming
// interfaces and no events, and that empty answer is cached like any other.
const ClassContract& FindClassContract(REFCLSID clsid) {
  Contracts& contracts = TheContracts();
  std::lock_guard lock(contracts.mutex);
  const std::string key = GuidToString(clsid);
  if (auto found = contracts.classes.find(key); found != contracts.classes.end()) return *found->second;
  auto contract = std::make_unique<ClassContract>();
  ComPtr<ITypeInfo> coclass =
      InfoOfGuid(RegisteredLibrary(ReadClassesRootText("CLSID\\" + key + "\\TypeLib"), "").get(), clsid);
  if (!coclass) coclass = InfoOfGuid(ProgramLibrary().get(), clsid);
  TYPEATTR* attr = nullptr;
  if (coclass && SUCCEEDED(coclass->GetTypeAttr(&attr))) {
    const WORD implemented = attr->typekind == TKIND_COCLASS ? attr->cImplTypes : 0;
    coclass->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < implemented; ++i) {
      INT flags = 0;
      HREFTYPE href = 0;
      ComPtr<ITypeInfo> info;
      TYPEATTR* implAttr = nullptr;
      if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || FAILED(coclass->GetRefTypeOfImplType(i, &href)) ||
          FAILED(coclass->GetRefTypeInfo(href, info.put())) || FAILED(info->GetTypeAttr(&implAttr))) {
        // Only this entry is dropped; the class keeps the interfaces that could be read. The same
        // goes for one that is not carried.
        continue;
      }
      const IID iid = implAttr->guid;
      info->ReleaseTypeAttr(implAttr);
      const ContractInterface* described = FindInterfaceLocked(contracts, iid);
      if (described == nullptr) continue;
      if ((flags & IMPLTYPEFLAG_FSOURCE) != 0) {
        // The first source interface is taken provisionally and replaced if one marked as default
        // follows.
        if (contract->events == nullptr || (flags & IMPLTYPEFLAG_FDEFAULT) != 0) contract->events = described;
      } else if ((flags & IMPLTYPEFLAG_FDEFAULT) != 0) {
        // The default interface must come first, because ObjectProxy::Find answers IUnknown and
        // IDispatch with the first part. Interfaces A, B (default), C end up as B, A, C.
        contract->incoming.insert(contract->incoming.begin(), described);
      } else {
        contract->incoming.push_back(described);
      }
    }
  }
  return *(contracts.classes[key] = std::move(contract));
}

const ContractMethod* FindMethod(const ContractInterface& contract, DISPID dispid) {
  for (const ContractMethod& method : contract.methods) {
    if (method.dispid == dispid) return &method;
  }
  return nullptr;
}

std::string WireInterfaceName(const std::string& busName, const std::string& interfaceName) {
  return busName + "." + interfaceName;
}

HRESULT CallObjectMethod(IUnknown* object, const ContractInterface& contract, const ContractMethod& method,
                         const WireArgs& args) {
  RETURN_HR_IF(E_POINTER, object == nullptr);
  // The loop below indexes args and signature together. Each argument must also hold the type its
  // signature character names, since std::get throws otherwise.
  RETURN_HR_IF(E_INVALIDARG, args.size() != method.signature.size());
  ComPtr<IUnknown> target;
  // The slot numbers are only meaningful in the vtable of contract.iid, so the call goes through
  // that exact interface. target also keeps the object alive during the call.
  RETURN_IF_FAILED(object->QueryInterface(contract.iid, target.put_void()));
  void* self = target.get();
  std::vector<Bstr> texts;
  texts.reserve(args.size());
  // Sized in full up front: values holds the addresses of elements of numbers and pointers, which
  // a later reallocation would leave dangling.
  std::vector<std::int32_t> numbers(args.size());
  std::vector<BSTR> pointers(args.size());
  // libffi takes the address of each argument, not its value, so even the interface pointer is
  // passed as a pointer to self.
  std::vector<void*> values{&self};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (method.signature[i] == 's') {
      texts.push_back(Bstr::FromUtf8(std::get<std::string>(args[i])));
      pointers[i] = texts.back().get();
      values.push_back(&pointers[i]);
    } else {
      numbers[i] = std::get<std::int32_t>(args[i]);
      values.push_back(&numbers[i]);
    }
  }
  void** vtable = *static_cast<void***>(self);
  // libffi widens small integer results to a full register word. A 32-bit variable here would be
  // overrun on 64-bit platforms.
  ffi_sarg result = 0;
  ffi_call(const_cast<ffi_cif*>(&method.shape->cif), reinterpret_cast<void (*)()>(vtable[method.slot]), &result,
           values.data());
  return static_cast<HRESULT>(result);
}

HRESULT WireArgsFromDispParams(const ContractMethod& method, const DISPPARAMS* params, WireArgs* out,
                               UINT* argErr) {
  const std::size_t count = method.signature.size();
  const UINT given = params == nullptr ? 0 : params->cArgs;
  // This check also covers null params: given is then 0, so only a method without parameters gets
  // past it, and the loop that dereferences params does not run.
  RETURN_HR_IF(DISP_E_BADPARAMCOUNT, given != count);
  RETURN_HR_IF(DISP_E_NONAMEDARGS, params != nullptr && params->cNamedArgs != 0);
  out->clear();
  for (std::size_t i = 0; i < count; ++i) {
    // rgvarg holds the last argument first.
    const UINT slot = static_cast<UINT>(count - 1 - i);
    Variant value;
    const bool text = method.signature[i] == 's';
    // Arguments are coerced, not matched exactly: the string "5" is accepted for an integer
    // parameter, and a number for a text one.
    const HRESULT hr = VariantChangeType(value.get(), &params->rgvarg[slot], 0, text ? VT_BSTR : VT_I4);
    if (FAILED(hr)) {
      // The reported index is the position in rgvarg, not in the declaration: for the first of
      // three parameters it is 2.
      if (argErr != nullptr) *argErr = slot;
      return DISP_E_TYPEMISMATCH;
    }
    if (text) {
      // The explicit length keeps text after an embedded null character, and gives an empty string
      // for a null BSTR.
      out->emplace_back(WideToUtf8(OleStringView(value->bstrVal, SysStringLen(value->bstrVal))));
    } else {
      out->emplace_back(static_cast<std::int32_t>(value->lVal));
    }
  }
  return S_OK;
}

namespace {

char LowerAscii(OLECHAR c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); }

bool SameNameIgnoringCase(const std::string& name, const OLECHAR* candidate) {
  std::size_t i = 0;
  for (; i < name.size(); ++i) {
    // The end test comes before the comparison, so a candidate shorter than name is not read past
    // its terminator. Refusing non-ASCII characters here matters because LowerAscii would cut them
    // down to one byte.
    if (candidate[i] == 0 || candidate[i] > 0x7F) return false;
    if (LowerAscii(static_cast<OLECHAR>(name[i])) != LowerAscii(candidate[i])) return false;
  }
  // Rejects a candidate that merely begins with name, such as "Starting" for "Start".
  return candidate[i] == 0;
}

}  // namespace

DISPID DispidOfName(const ContractInterface& contract, const OLECHAR* name) {
  if (name == nullptr) return DISPID_UNKNOWN;
  for (const ContractMethod& method : contract.methods) {
    if (SameNameIgnoringCase(method.name, name)) return method.dispid;
  }
  return DISPID_UNKNOWN;
}

HRESULT IdsOfNames(const ContractInterface& contract, LPOLESTR* names, UINT count, DISPID* ids) {
  RETURN_HR_IF(E_INVALIDARG, names == nullptr || ids == nullptr || count == 0);
  ids[0] = DispidOfName(contract, names[0]);
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  // Only method names are resolved. A request that also lists parameter names fails even when the
  // method was found, though ids[0] then still holds its DISPID.
  return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

// ---- Proxies' vtables ---------------------------------------------------------------------

namespace {

// The cast adjusts nothing, so self must be the address of the ProxyInterface itself, which is
// what callers hold as their interface pointer.
ProxyInterface* PartOf(void* self) { return static_cast<ProxyInterface*>(self); }

// Identity and lifetime belong to the owner: the interfaces of one proxy share a single reference
// count, and each answers for the others.
HRESULT STDMETHODCALLTYPE PartQueryInterface(void* self, REFIID iid, void** object) {
  return PartOf(self)->owner()->ProxyQueryInterface(iid, object);
}
ULONG STDMETHODCALLTYPE PartAddRef(void* self) { return PartOf(self)->owner()->ProxyAddRef(); }
ULONG STDMETHODCALLTYPE PartRelease(void* self) { return PartOf(self)->owner()->ProxyRelease(); }
HRESULT STDMETHODCALLTYPE PartGetTypeInfoCount(void*, UINT* count) {
  RETURN_HR_IF(E_POINTER, count == nullptr);
  *count = 0;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE PartGetTypeInfo(void*, UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  // Agrees with PartGetTypeInfoCount, which reports zero, so no index is valid.
  return DISP_E_BADINDEX;
}
HRESULT STDMETHODCALLTYPE PartGetIDsOfNames(void* self, REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return IdsOfNames(PartOf(self)->contract(), names, count, ids);
}
HRESULT STDMETHODCALLTYPE PartInvoke(void* self, DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, UINT* argErr) {
  ProxyInterface* part = PartOf(self);
  // Late-bound calls end in the same ProxyCall as direct vtable calls in OnMethodSlot; only the
  // way the arguments are gathered differs.
  return InvokeByDispid(part->contract(), dispid, flags, params, result, argErr,
                        [part](const ContractMethod& method, const WireArgs& args) {
                          return part->owner()->ProxyCall(part->contract(), method, args);
                        });
}

// Three slots of IUnknown and four of IDispatch, filled by hand in BuildVtable.
constexpr std::size_t kDispatchSlots = 7;

// A method slot: libffi hands over the interface pointer and the arguments as the method's
// declaration passes them.
struct SlotBinding {
  // Both pointers lead into a cached contract, whose method list must not change once a vtable has
  // been built from it.
  const ContractInterface* contract;
  const ContractMethod* method;
};

void OnMethodSlot(ffi_cif*, void* result, void** arguments, void* data) {
  const auto* binding = static_cast<const SlotBinding*>(data);
  // The vtable is shared by all proxies of an interface, so the target comes from the call's own
  // first argument and not from the binding. arguments holds addresses, hence the extra
  // dereference; parameter i is at i + 1.
  ProxyInterface* part = PartOf(*static_cast<void**>(arguments[0]));
  const ContractMethod& method = *binding->method;
  WireArgs args;
  for (std::size_t i = 0; i < method.signature.size(); ++i) {
    if (method.signature[i] == 's') {
      args.emplace_back(BstrToUtf8(*static_cast<BSTR*>(arguments[i + 1])));
    } else {
      args.emplace_back(*static_cast<std::int32_t*>(arguments[i + 1]));
    }
  }
  *static_cast<ffi_sarg*>(result) = part->owner()->ProxyCall(*binding->contract, method, args);
}

// The type information the C++ ABI keeps ahead of a vtable: it names the interface as its
// type library does, which by COM's convention is the name of its C++ declaration (in the
// global namespace), derived from IDispatch. The language's run-time type checks (the
// sanitizers' among them) then see a proxy as what its callers call it.
struct GeneratedType {
  // The ABI writes a global class name as its length and then its text: "IFoo" becomes "4IFoo".
  // IDispatch's own type information serves as the single base.
  explicit GeneratedType(const std::string& name)
      : mangled(std::to_string(name.size()) + name),
        info(mangled.c_str(), dynamic_cast<const abi::__class_type_info*>(&typeid(IDispatch))) {}
  // Must stay declared ahead of info, which is built from this string's buffer and keeps pointing
  // at it. For the same reason a GeneratedType must not be copied or moved.
  std::string mangled;
  abi::__si_class_type_info info;
};

// One interface's vtable with everything its slots use; made once, kept for the process's
// life (proxies may be called until it ends).
struct GeneratedVtable {
  // Two words ahead of the slots, as the ABI lays a vtable out: the offset to the top of
  // the object (0: each interface is an object of its own) and the type information.
  static constexpr std::size_t kPrefix = 2;
  std::unique_ptr<GeneratedType> type;
  // Proxies point straight into this buffer, so it must not be resized once slots() has been
  // handed out.
  std::vector<void*> words;
  // Held by pointer because libffi keeps each binding's address, which has to survive the growth
  // of this vector.
  std::vector<std::unique_ptr<SlotBinding>> bindings;

  void* const* slots() const { return words.data() + kPrefix; }
};

std::unique_ptr<GeneratedVtable> BuildVtable(const ContractInterface& contract) {
  std::size_t count = kDispatchSlots;
  // The table reaches to the highest slot used: with a last method in slot 9 there are 10 slots
  // and, with the prefix, 12 words. Slots that no method claims stay null.
  for (const ContractMethod& method : contract.methods) count = std::max<std::size_t>(count, method.slot + 1);
  auto vtable = std::make_unique<GeneratedVtable>();
  vtable->type = std::make_unique<GeneratedType>(contract.name);
  vtable->words.assign(GeneratedVtable::kPrefix + count, nullptr);
  // Run-time type checks read this word as a std::type_info pointer, so the conversion to that
  // base comes before the address is stored as void*. words[0] stays null, which is the offset of
  // zero.
  vtable->words[1] = static_cast<std::type_info*>(&vtable->type->info);
  void** table = vtable->words.data() + GeneratedVtable::kPrefix;
  table[0] = reinterpret_cast<void*>(&PartQueryInterface);
  table[1] = reinterpret_cast<void*>(&PartAddRef);
  table[2] = reinterpret_cast<void*>(&PartRelease);
  table[3] = reinterpret_cast<void*>(&PartGetTypeInfoCount);
  table[4] = reinterpret_cast<void*>(&PartGetTypeInfo);
  table[5] = reinterpret_cast<void*>(&PartGetIDsOfNames);
  table[6] = reinterpret_cast<void*>(&PartInvoke);
  for (const ContractMethod& method : contract.methods) {
    void* code = nullptr;
    // A closure has two addresses: the writable one that is prepared here and the executable one,
    // code, that goes into the table. It is not freed, since the vtable lasts as long as the
    // process.
    auto* closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
    vtable->bindings.push_back(std::make_unique<SlotBinding>(SlotBinding{&contract, &method}));
    if (closure == nullptr || ffi_prep_closure_loc(closure, const_cast<ffi_cif*>(&method.shape->cif), &OnMethodSlot,
                                                   vtable->bindings.back().get(), code) != FFI_OK) {
      continue;  // the slot stays null: the interface was described, so this does not happen
    }
    table[method.slot] = code;
  }
  return vtable;
}

void* const* VtableOf(const ContractInterface& contract) {
  static std::mutex mutex;
  // Keyed by the contract's address, which works because the cache in TheContracts gives each
  // interface one contract that stays in place.
  static auto* tables = new std::map<const ContractInterface*, std::unique_ptr<GeneratedVtable>>;
  std::lock_guard lock(mutex);
  auto& vtable = (*tables)[&contract];
  // Lookup and building happen under one lock, so two threads creating the first proxies of an
  // interface end up with the same table.
  if (vtable == nullptr) vtable = BuildVtable(contract);
  return vtable->slots();
}

}  // namespace

// The owner is held as a plain pointer without a reference and must outlive this part; ObjectProxy
// ensures that by owning its parts.
ProxyInterface::ProxyInterface(ProxyOwner* owner, const ContractInterface& contract)
    : vtable_(VtableOf(contract)), owner_(owner), contract_(contract) {}

}  // namespace sentrel::platform::dbus
