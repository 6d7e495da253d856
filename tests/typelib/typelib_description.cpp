// Rendering a type library as text through ITypeLib and ITypeInfo only, so that the system's
// implementation and ours give comparable output.
#include "typelib/typelib_description.h"

#include "platform/codepage.h"
#include "platform/com_ptr.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace sentrel::testing {
namespace {

using sentrel::platform::ComPtr;

// Renders a type library as plain text that can be compared with a stored description.
// DescribeTypeLib writes the library's line and calls DescribeType for each type, which in turn
// lists base types, functions and constants and, for a dual interface, describes its vtable side
// by calling itself. Descriptors belong to the interface that gave them out and are released
// through it after their last use; BstrHolder frees most of the strings. A descriptor that cannot
// be read leaves a line in the text instead of ending the run, and details that vary between
// implementations are masked, sorted or left out.
class BstrHolder {
 public:
  BstrHolder() = default;
  BstrHolder(const BstrHolder&) = delete;
  BstrHolder& operator=(const BstrHolder&) = delete;
  ~BstrHolder() { SysFreeString(text_); }
  // Gives the address for an out parameter. The earlier string is freed first, so a holder can be
  // used again, and text_ is set to null so that a call that writes nothing does not lead to a
  // second free.
  BSTR* put() {
    SysFreeString(text_);
    text_ = nullptr;
    return &text_;
  }
  std::string Utf8() const { return sentrel::platform::BstrToUtf8(text_); }

 private:
  BSTR text_ = nullptr;
};

std::string Hex(unsigned long value, int digits) {
  char text[16];
  // `digits` is a minimum width, filled up with zeros: Hex(0x1F, 4) gives "001F".
  std::snprintf(text, sizeof text, "%0*lX", digits, value);
  return text;
}

std::string GuidText(const GUID& guid) {
  std::string text = "{" + Hex(guid.Data1, 8) + "-" + Hex(guid.Data2, 4) + "-" + Hex(guid.Data3, 4) + "-";
  for (int i = 0; i < 8; ++i) {
    // The first two bytes of Data4 form the fourth group and the other six the last, as in
    // {00020400-0000-0000-C000-000000000046}.
    if (i == 2) text += "-";
    text += Hex(guid.Data4[i], 2);
  }
  return text + "}";
}

// The failure becomes part of the description, so it shows up as a difference from the expected
// text.
std::string Failure(const char* call, HRESULT hr) {
  return std::string("  ! ") + call + " failed: 0x" + Hex(static_cast<unsigned long>(hr), 8) + "\n";
}

const char* KindName(TYPEKIND kind) {
  switch (kind) {
    case TKIND_ENUM: return "enum";
    case TKIND_RECORD: return "record";
    case TKIND_MODULE: return "module";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    case TKIND_ALIAS: return "alias";
    case TKIND_UNION: return "union";
    default: return "unknown";
  }
}

std::string TypeFlags(WORD flags) {
  // The standard TYPEFLAGS bits, by value: not every one is named on every platform.
  static constexpr struct {
    WORD bit;
    const char* name;
  } kFlags[] = {
      {0x0001, "appobject"},     {0x0002, "cancreate"},    {0x0004, "licensed"},
      {0x0008, "predeclid"},     {0x0010, "hidden"},       {0x0020, "control"},
      {0x0040, "dual"},          {0x0080, "nonextensible"}, {0x0100, "oleautomation"},
      {0x0200, "restricted"},    {0x0400, "aggregatable"}, {0x0800, "replaceable"},
      {0x1000, "dispatchable"},  {0x2000, "reversebind"},  {0x4000, "proxy"},
  };
  std::string text;
  for (const auto& flag : kFlags) {
    // Names follow the table's order, lowest bit first: 0x1040 gives "dual,dispatchable".
    if ((flags & flag.bit) != 0) text += (text.empty() ? "" : ",") + std::string(flag.name);
  }
  return text.empty() ? "none" : text;
}

std::string ImplFlags(INT flags) {
  std::string text;
  if ((flags & IMPLTYPEFLAG_FDEFAULT) != 0) text += "default";
  if ((flags & IMPLTYPEFLAG_FSOURCE) != 0) text += (text.empty() ? "" : ",") + std::string("source");
  if ((flags & IMPLTYPEFLAG_FRESTRICTED) != 0) text += (text.empty() ? "" : ",") + std::string("restricted");
  return text.empty() ? "none" : text;
}

// The name an IDL compiler makes up for an unnamed type ("__MIDL___MIDL_itf_1",
// "__WIDL_..._generated_name_...") differs between compilers: it shows as "(unnamed)".
std::string ShownName(const std::string& name) {
  // rfind with position 0 can match only at the start, so this is a prefix test.
  if (name.empty() || name.rfind("__MIDL_", 0) == 0 || name.rfind("__WIDL_", 0) == 0) return "(unnamed)";
  return name;
}

std::string NameOf(ITypeInfo* info) {
  BstrHolder name;
  // MEMBERID_NIL asks for the name of the type itself rather than of one of its members.
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr))) return "?";
  return ShownName(name.Utf8());
}

// A type as the IDL would spell it; user-defined types by the name of what they refer to.
std::string TypeText(ITypeInfo* owner, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_I2: return "short";
    case VT_I4: return "long";
    case VT_INT: return "int";
    case VT_UI4: return "unsigned long";
    case VT_BSTR: return "BSTR";
    case VT_BOOL: return "VARIANT_BOOL";
    case VT_VARIANT: return "VARIANT";
    case VT_HRESULT: return "HRESULT";
    case VT_VOID: return "void";
    case VT_DISPATCH: return "IDispatch*";
    case VT_UNKNOWN: return "IUnknown*";
    // Each pointer level adds one "*" through the recursion: a pointer to a pointer to a type IFoo
    // gives "IFoo**".
    case VT_PTR: return type.lptdesc != nullptr ? TypeText(owner, *type.lptdesc) + "*" : "?*";
    case VT_USERDEFINED: {
      ComPtr<ITypeInfo> target;
      // A reference handle has meaning only for the type info it came from, which is why `owner`
      // is passed down through the pointer levels.
      if (FAILED(owner->GetRefTypeInfo(type.hreftype, target.put()))) return "user-defined?";
      return NameOf(target.get());
    }
    // Other types appear by number, so they still take part in the comparison: VT_R8 gives "vt5".
    default: return "vt" + std::to_string(type.vt);
  }
}

std::string ParamFlags(USHORT flags) {
  std::string text;
  // Names are joined in a fixed order, so an output parameter that is also the return value gives
  // "out,retval".
  if ((flags & PARAMFLAG_FIN) != 0) text += "in";
  if ((flags & PARAMFLAG_FOUT) != 0) text += (text.empty() ? "" : ",") + std::string("out");
  if ((flags & PARAMFLAG_FRETVAL) != 0) text += (text.empty() ? "" : ",") + std::string("retval");
  if ((flags & PARAMFLAG_FOPT) != 0) text += (text.empty() ? "" : ",") + std::string("optional");
  return text.empty() ? "none" : text;
}

const char* FuncKindName(FUNCKIND kind) {
  switch (kind) {
    case FUNC_VIRTUAL: return "virtual";
    case FUNC_PUREVIRTUAL: return "purevirtual";
    case FUNC_NONVIRTUAL: return "nonvirtual";
    case FUNC_STATIC: return "static";
    case FUNC_DISPATCH: return "dispatch";
    default: return "?";
  }
}

std::string DescribeFunction(ITypeInfo* info, UINT index) {
  FUNCDESC* func = nullptr;
  HRESULT hr = info->GetFuncDesc(index, &func);
  if (FAILED(hr)) return Failure("GetFuncDesc", hr);
  BSTR names[16] = {};
  UINT nameCount = 0;
  // names[0] receives the function's name and the parameters' names follow. `hr` is kept until the
  // end, so a failure is reported after the function's own line.
  hr = info->GetNames(func->memid, names, 16, &nameCount);
  BstrHolder help;
  info->GetDocumentation(func->memid, nullptr, help.put(), nullptr, nullptr);
  // oVft is an offset in bytes; divided by the pointer size it becomes a slot number that is the
  // same for 32 and 64 bits. Offset 56 with 8-byte pointers is slot 7, the first after IDispatch.
  std::string text = "  function id=" + std::to_string(func->memid) + " slot=" +
                     std::to_string(func->oVft / static_cast<SHORT>(sizeof(void*))) + " " + FuncKindName(func->funckind) +
                     " invoke=" + std::to_string(func->invkind) + " callconv=" + std::to_string(func->callconv) +
                     " flags=" + std::to_string(func->wFuncFlags) + " returns " + TypeText(info, func->elemdescFunc.tdesc) +
                     " " + (nameCount > 0 ? sentrel::platform::BstrToUtf8(names[0]) : "?") + "(";
  for (SHORT p = 0; p < func->cParams; ++p) {
    const ELEMDESC& param = func->lprgelemdescParam[p];
    // Shifted by one because index 0 is the function's own name. A parameter without a name shows
    // as "?".
    const UINT nameIndex = static_cast<UINT>(p) + 1;
    text += (p == 0 ? "" : ", ") + std::string("[") + ParamFlags(param.paramdesc.wParamFlags) + "] " +
            TypeText(info, param.tdesc) + " " +
            (nameIndex < nameCount ? sentrel::platform::BstrToUtf8(names[nameIndex]) : "?");
  }
  text += ") optional=" + std::to_string(func->cParamsOpt) + " help=\"" + help.Utf8() + "\"\n";
  if (FAILED(hr)) text += Failure("GetNames", hr);
  // The caller owns the strings that GetNames returns.
  for (UINT n = 0; n < nameCount && n < 16; ++n) SysFreeString(names[n]);
  // Comes last because the parameter list read above is part of this descriptor.
  info->ReleaseFuncDesc(func);
  return text;
}

// The system's dispatch view of a dual interface also lists the seven members of IUnknown
// and IDispatch, restricted; they are the same for every interface and are left out.
bool IsInheritedDispatchMember(ITypeInfo* info, UINT index) {
  FUNCDESC* func = nullptr;
  // On failure the member is not skipped, so DescribeFunction asks for it again and reports the
  // error.
  if (FAILED(info->GetFuncDesc(index, &func))) return false;
  // Both conditions are needed. IUnknown's three and IDispatch's four methods take slots 0 to 6; a
  // restricted member of the interface itself, at slot 7 or later, stays in the list.
  const bool inherited = (func->wFuncFlags & 0x0001) != 0 && func->oVft < static_cast<SHORT>(7 * sizeof(void*));
  info->ReleaseFuncDesc(func);
  return inherited;
}

std::string DescribeConstant(ITypeInfo* info, UINT index) {
  VARDESC* var = nullptr;
  const HRESULT hr = info->GetVarDesc(index, &var);
  if (FAILED(hr)) return Failure("GetVarDesc", hr);
  BstrHolder name;
  info->GetDocumentation(var->memid, name.put(), nullptr, nullptr, nullptr);
  std::string value = "?";
  // lpvarValue shares a union with an instance offset and is a pointer only for VAR_CONST, so the
  // kind is tested first.
  if (var->varkind == VAR_CONST && var->lpvarValue != nullptr) {
    const VARIANT& v = *var->lpvarValue;
    if (v.vt == VT_I4) value = std::to_string(v.lVal);
    if (v.vt == VT_INT) value = std::to_string(v.intVal);
    // The value's type is added even if its content was not rendered: a string constant shows as
    // "? (vt8)".
    value += " (vt" + std::to_string(v.vt) + ")";
  }
  std::string text = "  constant " + name.Utf8() + " kind=" + std::to_string(var->varkind) + " type " +
                     TypeText(info, var->elemdescVar.tdesc) + " = " + value + "\n";
  info->ReleaseVarDesc(var);
  return text;
}

std::string DescribeType(ITypeInfo* info, const std::string& heading) {
  TYPEATTR* attr = nullptr;
  HRESULT hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return heading + "\n" + Failure("GetTypeAttr", hr);
  BstrHolder name;
  BstrHolder help;
  info->GetDocumentation(MEMBERID_NIL, name.put(), help.put(), nullptr, nullptr);
  const bool dispatchView = attr->typekind == TKIND_DISPATCH;
  // The system marks only the vtable side of a dual interface for OLE Automation.
  const WORD shownFlags = dispatchView ? static_cast<WORD>(attr->wTypeFlags & ~0x0100) : attr->wTypeFlags;
  std::string text = heading + " " + KindName(attr->typekind) + " " + ShownName(name.Utf8()) +
                     " " + GuidText(attr->guid) + " version " + std::to_string(attr->wMajorVerNum) + "." +
                     std::to_string(attr->wMinorVerNum) + " flags=" + TypeFlags(shownFlags) + " help=\"" +
                     help.Utf8() + "\"\n";
  // tdescAlias is meaningful only for an alias.
  if (attr->typekind == TKIND_ALIAS) text += "  alias of " + TypeText(info, attr->tdescAlias) + "\n";
  if (attr->typekind == TKIND_INTERFACE || attr->typekind == TKIND_DISPATCH) {
    text += "  vtable slots=" + std::to_string(attr->cbSizeVft / sizeof(void*)) + "\n";
  }
  for (UINT i = 0; i < attr->cImplTypes; ++i) {
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> base;
    INT implFlags = 0;
    hr = info->GetRefTypeOfImplType(i, &ref);
    // Two calls lead to the base type: the index gives a handle and the handle gives the type
    // info. If either fails, one line records it and the loop goes on with the next base.
    if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, base.put());
    if (FAILED(hr)) {
      text += Failure("GetRefTypeOfImplType", hr);
      continue;
    }
    // Default, source and restricted are marks on a coclass's interfaces, so other kinds are
    // listed without them.
    if (attr->typekind == TKIND_COCLASS) info->GetImplTypeFlags(i, &implFlags);
    text += "  implements " + NameOf(base.get()) +
            (attr->typekind == TKIND_COCLASS ? " [" + ImplFlags(implFlags) + "]" : std::string()) + "\n";
  }
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    // Only the dispatch view is filtered; the vtable side is listed as it is.
    if (dispatchView && IsInheritedDispatchMember(info, i)) continue;
    text += DescribeFunction(info, i);
  }
  for (UINT i = 0; i < attr->cVars; ++i) text += DescribeConstant(info, i);
  // Worked out before ReleaseTypeAttr, after which attr may no longer be read.
  const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0;
  info->ReleaseTypeAttr(attr);
  if (dual) {
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> vtableSide;
    // For a dual interface the index -1 stands for its other view, here the vtable interface.
    hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
    if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, vtableSide.put());
    // The recursion goes one level deep: the vtable side has kind TKIND_INTERFACE, so `dual` is
    // false there. Its text becomes part of this type's entry and moves with it when the entries
    // are sorted.
    text += FAILED(hr) ? Failure("GetRefTypeOfImplType(-1)", hr) : DescribeType(vtableSide.get(), "  vtable side:");
  }
  return text;
}

// LIBFLAG_FHASDISKIMAGE says the library came from a file; it is no part of the contract.
constexpr WORD kHasDiskImage = 0x0008;

}  // namespace

std::string DescribeTypeLib(ITypeLib* library) {
  TLIBATTR* attr = nullptr;
  HRESULT hr = library->GetLibAttr(&attr);
  if (FAILED(hr)) return Failure("GetLibAttr", hr);
  BstrHolder name;
  BstrHolder help;
  // Index -1 asks for the library's own name and help text instead of a type's.
  library->GetDocumentation(-1, name.put(), help.put(), nullptr, nullptr);
  std::string text = "library " + name.Utf8() + " " + GuidText(attr->guid) + " version " +
                     std::to_string(attr->wMajorVerNum) + "." + std::to_string(attr->wMinorVerNum) +
                     " syskind=" + std::to_string(attr->syskind) + " lcid=" + std::to_string(attr->lcid) +
                     " flags=" + std::to_string(attr->wLibFlags & ~kHasDiskImage) + " help=\"" + help.Utf8() + "\"\n";
  library->ReleaseTLibAttr(attr);
  // IDL compilers order the types differently: they are listed by their description.
  std::vector<std::string> types;
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> info;
    hr = library->GetTypeInfo(i, info.put());
    // A type that cannot be fetched still gets an entry, so the failure is visible in the result.
    types.push_back(FAILED(hr) ? Failure("GetTypeInfo", hr) : DescribeType(info.get(), "type"));
  }
  // Entries begin with "type", the kind and the name, so they are ordered by kind and then by
  // name. Unnamed types of one kind share the text "(unnamed)" and are ordered by the GUID after
  // it.
  std::sort(types.begin(), types.end());
  for (const std::string& type : types) text += type;
  return text;
}

}  // namespace sentrel::testing
