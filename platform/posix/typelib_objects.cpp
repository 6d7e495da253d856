// ITypeLib and ITypeInfo over a library description, and LoadTypeLib. A dual interface has
// two type infos, as the system gives them: the dispatch view (what the library lists and
// GetTypeInfoOfGuid gives) and the interface view behind its implemented type -1. Every
// type info lives inside its library and counts its references there.
#include "platform/posix/typelib_model.h"

#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/module.h"
#include "platform/resource_data.h"

#include <strings.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace sentrel::platform::typelib {
namespace {

// Answers type-library queries from a parsed description and makes late-bound calls through an
// object's vtable. LoadTypeLib takes the text from the program's own resource or from a file, has
// it parsed, and wraps the result in a Library, which builds its TypeInfo views up front. Types
// refer to each other by HREFTYPE: HrefOfName turns a name into a number, and GetRefTypeInfo turns
// that number back into a view. For a call, GetIDsOfNames finds the member id, and Invoke converts
// the arguments and hands them to CallSlot. The description must not change after construction,
// because the views point into it.
constexpr size_t kDispatchSlots = 7;  // IUnknown's three, IDispatch's four
constexpr HREFTYPE kHrefIDispatch = 0xFFFF0000u;
constexpr HREFTYPE kHrefIUnknown = 0xFFFF0001u;
// The interface view of the dual interface at library index i is (i | kInterfaceViewBit).
constexpr HREFTYPE kInterfaceViewBit = 0x00010000u;
// Enumeration constants carry these member ids, in the order written.
constexpr MEMBERID kFirstConstantId = 0x40000000;
// Also bounds how many CallSlot variants are built: each level doubles them, giving 1 + 2 + 4 + 8
// + 16 = 31.
constexpr size_t kMaxInvokeArguments = 4;

// GetTypeAttr recognises this constant by its address, so the IDispatch view must be built with a
// pointer to it and not to a copy.
const IID kIIDIDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID kIIDIUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// A null out means the caller does not want this string and counts as success. A null result is a
// failure only when there was text to convert.
HRESULT SetBstr(BSTR* out, const std::string& text) {
  if (out == nullptr) return S_OK;
  *out = AnsiToBstr(text);
  return *out == nullptr && !text.empty() ? E_OUTOFMEMORY : S_OK;
}

// Compares without regard to case, as Automation names do. A null name matches nothing.
bool SameName(const OLECHAR* wide, const std::string& name) {
  return wide != nullptr && strcasecmp(BstrToAnsi(wide).c_str(), name.c_str()) == 0;
}

class Library;

// One call through the interface's vtable: the arguments are 32-bit integers or BSTRs, in
// the order the method declares them, after the interface pointer itself (the platform's
// C++ ABI passes `this` first, as COM's calling convention does).
struct Argument {
  // Selects which of the two values below is valid. The text is borrowed, so its owner must
  // outlive the call.
  bool isText;
  LONG number;
  BSTR text;
};

// Turns a run-time argument list into a typed C++ call by recursion: each step moves one argument
// from the vector into the parameter pack. For a text followed by a number, the pack grows from
// nothing to BSTR, then to BSTR, LONG, and the entry is called as HRESULT (*)(void*, BSTR, LONG).
template <typename... Passed>
HRESULT CallSlot(void* self, void* entry, const std::vector<Argument>& arguments, size_t next, Passed... passed) {
  if (next == arguments.size()) {
    using Function = HRESULT (*)(void*, Passed...);
    return reinterpret_cast<Function>(entry)(self, passed...);
  }
  // Checked at compile time; without it the template would instantiate itself without end.
  if constexpr (sizeof...(Passed) < kMaxInvokeArguments) {
    if (arguments[next].isText) return CallSlot(self, entry, arguments, next + 1, passed..., arguments[next].text);
    return CallSlot(self, entry, arguments, next + 1, passed..., arguments[next].number);
  }
  // Reached only when arguments remain after four have been packed. Invoke rejects such calls
  // beforehand.
  return DISP_E_BADPARAMCOUNT;
}

// One view of a type. Its lifetime is the library's, so it is never deleted through Release.
// Methods that need Library's definition are declared here and defined after that class.
class TypeInfo final : public ITypeInfo {
 public:
  // type null: a built-in base interface (IDispatch or IUnknown) known by name only.
  TypeInfo(Library* library, const TypeDescription* type, UINT index, bool interfaceView, const IID* builtIn,
           const char* builtInName)
      : library_(library), type_(type), index_(index), interfaceView_(interfaceView), builtIn_(builtIn),
        builtInName_(builtInName) {}

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  STDMETHOD(GetTypeAttr)(TYPEATTR** out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    auto* attr = new TYPEATTR{};
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->cbAlignment = sizeof(void*);
    attr->cbSizeInstance = sizeof(void*);
    if (type_ == nullptr) {
      attr->guid = *builtIn_;
      attr->typekind = TKIND_INTERFACE;
      // With 8-byte pointers this is 56 for IDispatch and 24 for IUnknown.
      attr->cbSizeVft = static_cast<WORD>((builtIn_ == &kIIDIDispatch ? kDispatchSlots : 3) * sizeof(void*));
      *out = attr;
      return S_OK;
    }
    attr->guid = type_->guid;
    attr->typekind = Kind();
    attr->wTypeFlags = type_->flags;
    switch (type_->kind) {
      case TKIND_DISPATCH:
      case TKIND_INTERFACE:
        attr->cFuncs = static_cast<WORD>(type_->methods.size());
        attr->cImplTypes = 1;
        // The dispatch view counts only IDispatch's slots, while the interface view adds the
        // type's own methods. With three methods and 8-byte pointers that is 56 against 80.
        attr->cbSizeVft = static_cast<WORD>(
            (Kind() == TKIND_DISPATCH ? kDispatchSlots : kDispatchSlots + type_->methods.size()) * sizeof(void*));
        break;
      case TKIND_COCLASS:
        attr->cImplTypes = static_cast<WORD>(type_->implemented.size());
        break;
      case TKIND_ENUM:
        attr->cVars = static_cast<WORD>(type_->constants.size());
        attr->cbSizeInstance = 4;
        attr->cbAlignment = 4;
        break;
      case TKIND_ALIAS:
        attr->cbSizeInstance = 4;
        attr->cbAlignment = 4;
        attr->tdescAlias.vt = VT_USERDEFINED;
        attr->tdescAlias.hreftype = HrefOfName(type_->aliasTarget);
        break;
      default:
        break;
    }
    *out = attr;
    return S_OK;
  }

  STDMETHOD(GetTypeComp)(ITypeComp**) override { return E_NOTIMPL; }

  STDMETHOD(GetFuncDesc)(UINT index, FUNCDESC** out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, type_ == nullptr || index >= type_->methods.size());
    const Method& method = type_->methods[index];
    // One block: the record, then its parameters' element descriptions.
    const size_t count = method.parameters.size();
    // A single allocation lets ReleaseFuncDesc free the record and its parameters together. It
    // must use the matching plain operator delete, not a delete expression.
    auto* block = static_cast<BYTE*>(::operator new(sizeof(FUNCDESC) + count * sizeof(ELEMDESC)));
    auto* desc = new (block) FUNCDESC{};
    auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    for (size_t i = 0; i < count; ++i) {
      new (&params[i]) ELEMDESC{};
      params[i].tdesc.vt = method.parameters[i].vt;
      if (method.parameters[i].vt == VT_USERDEFINED) params[i].tdesc.hreftype = HrefOfName(method.parameters[i].typeName);
      params[i].paramdesc.wParamFlags = PARAMFLAG_FIN;
    }
    desc->memid = method.id;
    desc->lprgelemdescParam = count == 0 ? nullptr : params;
    desc->funckind = Kind() == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    desc->invkind = INVOKE_FUNC;
    desc->callconv = CC_STDCALL;
    desc->cParams = static_cast<SHORT>(count);
    // The offset follows the method's position, not its id: index 2 with 8-byte pointers gives (7
    // + 2) * 8 = 72.
    desc->oVft = static_cast<SHORT>((kDispatchSlots + index) * sizeof(void*));
    desc->elemdescFunc.tdesc.vt = Kind() == TKIND_DISPATCH ? VT_VOID : VT_HRESULT;
    *out = desc;
    return S_OK;
  }

  STDMETHOD(GetVarDesc)(UINT index, VARDESC** out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, type_ == nullptr || index >= type_->constants.size());
    // Keeps the constant's value in the same allocation as the record that points to it.
    // ReleaseVarDesc casts the record back to this layout, so desc must stay first and both
    // definitions must match.
    struct Block {
      VARDESC desc;
      VARIANT value;
    };
    auto* block = new Block{};
    block->desc.memid = kFirstConstantId + static_cast<MEMBERID>(index);
    block->desc.varkind = VAR_CONST;
    block->desc.elemdescVar.tdesc.vt = VT_INT;
    block->value.vt = VT_I4;
    block->value.lVal = type_->constants[index].value;
    block->desc.lpvarValue = &block->value;
    *out = &block->desc;
    return S_OK;
  }

  STDMETHOD(GetNames)(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override {
    RETURN_HR_IF(E_INVALIDARG, names == nullptr || count == nullptr);
    *count = 0;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, type_ == nullptr);
    if (const Method* method = MethodOf(memid)) {
      std::vector<std::string> all{method->name};
      for (const Parameter& p : method->parameters) all.push_back(p.name);
      // The method's own name comes first, then its parameters in order. A short array cuts the
      // list without an error, and *count tells how many were written.
      for (size_t i = 0; i < all.size() && *count < maxNames; ++i) RETURN_IF_FAILED(SetBstr(&names[(*count)++], all[i]));
      return S_OK;
    }
    // Id 0x40000002 is the constant at index 2. Ids below the first one turn negative and are
    // rejected by the range check.
    const LONG constant = memid - kFirstConstantId;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, constant < 0 || static_cast<size_t>(constant) >= type_->constants.size());
    if (maxNames == 0) return S_OK;
    RETURN_IF_FAILED(SetBstr(&names[0], type_->constants[static_cast<size_t>(constant)].name));
    *count = 1;
    return S_OK;
  }

  STDMETHOD(GetRefTypeOfImplType)(UINT index, HREFTYPE* out) override;

  STDMETHOD(GetImplTypeFlags)(UINT index, INT* out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = 0;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, type_ == nullptr);
    if (type_->kind == TKIND_COCLASS) {
      RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= type_->implemented.size());
      *out = type_->implemented[index].flags;
      return S_OK;
    }
    // Interfaces have a single base at index 0, whose flags stay 0. Other kinds have no
    // implemented types here.
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index != 0 || (type_->kind != TKIND_DISPATCH && type_->kind != TKIND_INTERFACE));
    return S_OK;
  }

  STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    RETURN_HR_IF(E_INVALIDARG, names == nullptr || ids == nullptr || count == 0);
    // Gives every entry a defined value before the first lookup can fail. A parameter position is
    // never negative, so it cannot be mistaken for MEMBERID_NIL.
    for (UINT i = 0; i < count; ++i) ids[i] = MEMBERID_NIL;
    RETURN_HR_IF(DISP_E_UNKNOWNNAME, type_ == nullptr);
    const Method* method = nullptr;
    for (const Method& m : type_->methods) {
      // Has no early exit, so if two methods share a name apart from case, the later one is taken.
      if (SameName(names[0], m.name)) method = &m;
    }
    RETURN_HR_IF(DISP_E_UNKNOWNNAME, method == nullptr);
    ids[0] = method->id;
    HRESULT hr = S_OK;
    // Names after the first are parameters of that method, and their ids are zero-based positions:
    // the second parameter gets 1. An unknown one makes the result DISP_E_UNKNOWNNAME, but the
    // remaining names are still looked up.
    for (UINT i = 1; i < count; ++i) {
      for (size_t p = 0; p < method->parameters.size(); ++p) {
        if (SameName(names[i], method->parameters[p].name)) ids[i] = static_cast<MEMBERID>(p);
      }
      if (ids[i] == MEMBERID_NIL) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }

  // Checks everything and converts all arguments before touching the object, so a call that fails
  // on its arguments has no effect on it. The instance must be the interface this type describes,
  // since its vtable is indexed directly.
  STDMETHOD(Invoke)(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argError) override {
    RETURN_HR_IF(E_INVALIDARG, instance == nullptr);
    const Method* method = MethodOf(memid);
    RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, method == nullptr);
    RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0);
    const UINT given = params == nullptr ? 0 : params->cArgs;
    RETURN_HR_IF(DISP_E_NONAMEDARGS, params != nullptr && params->cNamedArgs != 0);
    // The count must match exactly, as there are no optional parameters. Null params count as no
    // arguments.
    RETURN_HR_IF(DISP_E_BADPARAMCOUNT, given != method->parameters.size() || given > kMaxInvokeArguments);

    // rgvarg holds the arguments last first.
    std::vector<Variant> converted(given);
    std::vector<Argument> arguments;
    for (UINT i = 0; i < given; ++i) {
      // With three arguments, the first declared parameter is at rgvarg[2] and the last at
      // rgvarg[0].
      const UINT slot = given - 1 - i;
      const VARIANT* source = &params->rgvarg[slot];
      // Unwraps one level of reference to another VARIANT, so the conversion sees the value
      // itself.
      if (source->vt == (VT_BYREF | VT_VARIANT) && source->pvarVal != nullptr) source = source->pvarVal;
      const bool isText = method->parameters[i].vt == VT_BSTR;
      // Parameters other than BSTR, enumerations and aliases included, are passed as 32-bit
      // integers.
      if (FAILED(VariantChangeType(converted[i].get(), source, 0, isText ? VT_BSTR : VT_I4))) {
        // Reports the index within rgvarg, not the position in the declaration.
        if (argError != nullptr) *argError = slot;
        return DISP_E_TYPEMISMATCH;
      }
      // The BSTR still belongs to converted, which therefore has to live until CallSlot returns.
      arguments.push_back(isText ? Argument{true, 0, converted[i]->bstrVal} : Argument{false, converted[i]->lVal, nullptr});
    }

    // The method's place in the description picks the slot: the third method is slot 9. The order
    // in the library text must therefore match the order of the interface's virtual methods.
    const size_t slotIndex = kDispatchSlots + static_cast<size_t>(method - type_->methods.data());
    void** vtable = *static_cast<void***>(instance);
    const HRESULT hr = CallSlot(instance, vtable[slotIndex], arguments, 0);
    // Methods return only their HRESULT, so the result is made empty. VariantInit does not free
    // anything it held before.
    if (result != nullptr) VariantInit(result);
    if (FAILED(hr)) {
      if (exception != nullptr) {
        std::memset(exception, 0, sizeof *exception);
        // The method's own failure code goes here, because the return value becomes
        // DISP_E_EXCEPTION for any failure.
        exception->scode = hr;
      }
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }

  STDMETHOD(GetDocumentation)(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (helpContext != nullptr) *helpContext = 0;
    if (helpFile != nullptr) *helpFile = nullptr;
    // The built-in bases have a name but no members or help text.
    if (type_ == nullptr) {
      RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, memid != MEMBERID_NIL);
      if (doc != nullptr) *doc = nullptr;
      return SetBstr(name, builtInName_);
    }
    std::string foundName;
    std::string foundHelp;
    if (memid == MEMBERID_NIL) {
      foundName = type_->name;
      foundHelp = type_->help;
    } else if (const Method* method = MethodOf(memid)) {
      foundName = method->name;
      foundHelp = method->help;
    } else {
      // Reached when the id belongs to no method. Constants carry no help, so foundHelp stays
      // empty and doc becomes null.
      const LONG constant = memid - kFirstConstantId;
      RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, constant < 0 || static_cast<size_t>(constant) >= type_->constants.size());
      foundName = type_->constants[static_cast<size_t>(constant)].name;
    }
    RETURN_IF_FAILED(SetBstr(name, foundName));
    if (doc != nullptr) *doc = foundHelp.empty() ? nullptr : AnsiToBstr(foundHelp);
    return S_OK;
  }

  STDMETHOD(GetDllEntry)(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return TYPE_E_ELEMENTNOTFOUND; }
  STDMETHOD(GetRefTypeInfo)(HREFTYPE href, ITypeInfo** out) override;
  STDMETHOD(AddressOfMember)(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  STDMETHOD(CreateInstance)(IUnknown*, REFIID, void** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetMops)(MEMBERID, BSTR* out) override {
    if (out != nullptr) *out = nullptr;
    return S_OK;
  }
  STDMETHOD(GetContainingTypeLib)(ITypeLib** out, UINT* index) override;
  STDMETHOD_(void, ReleaseTypeAttr)(TYPEATTR* attr) override { delete attr; }
  STDMETHOD_(void, ReleaseFuncDesc)(FUNCDESC* desc) override {
    if (desc != nullptr) ::operator delete(desc);
  }
  STDMETHOD_(void, ReleaseVarDesc)(VARDESC* desc) override {
    struct Block {
      VARDESC desc;
      VARIANT value;
    };
    delete reinterpret_cast<Block*>(desc);
  }

 private:
  // The only place where the two views of a dual interface differ in kind. Code that reports a
  // kind or slot layout must use this and not type_->kind, which stays TKIND_DISPATCH for both.
  TYPEKIND Kind() const {
    if (type_ == nullptr) return TKIND_INTERFACE;
    return type_->kind == TKIND_DISPATCH && interfaceView_ ? TKIND_INTERFACE : type_->kind;
  }
  // The pointer aims into the methods vector; Invoke subtracts the vector's start from it to find
  // the slot, so it must not point to a copy.
  const Method* MethodOf(MEMBERID memid) const {
    if (type_ == nullptr) return nullptr;
    for (const Method& m : type_->methods) {
      if (m.id == memid) return &m;
    }
    return nullptr;
  }
  HREFTYPE HrefOfName(const std::string& name) const;

  // Not counted: the library owns this object, so a counted reference would keep both alive
  // forever.
  Library* library_;
  const TypeDescription* type_;
  UINT index_;
  bool interfaceView_;
  const IID* builtIn_;
  const char* builtInName_;
};

// Owns the description and all views, and holds the one reference count they share. It is freed
// when the last reference to the library or to any of its views is released.
class Library final : public ITypeLib {
 public:
  explicit Library(LibraryDescription description) : description_(std::move(description)) {
    const UINT count = static_cast<UINT>(description_.types.size());
    for (UINT i = 0; i < count; ++i) {
      views_.push_back(std::make_unique<TypeInfo>(this, &description_.types[i], i, false, nullptr, nullptr));
      // Null entries stand in for types that are not dual, so both vectors share the library's
      // index.
      interfaceViews_.push_back(description_.types[i].kind == TKIND_DISPATCH
                                    ? std::make_unique<TypeInfo>(this, &description_.types[i], i, true, nullptr, nullptr)
                                    : nullptr);
    }
  }

  STDMETHOD(QueryInterface)(REFIID riid, void** out) override {
    RETURN_HR_IF(E_POINTER, out == nullptr);
    *out = nullptr;
    if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
    *out = static_cast<ITypeLib*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG n = --references_;
    // Also destroys the views, so no member may be touched after this; n is a local copy for that
    // reason.
    if (n == 0) delete this;
    return n;
  }

  STDMETHOD_(UINT, GetTypeInfoCount)() override { return static_cast<UINT>(views_.size()); }
  STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = nullptr;
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= views_.size());
    *out = views_[index].get();
    // Counts the reference for the returned view too, as views have no count of their own.
    AddRef();
    return S_OK;
  }
  STDMETHOD(GetTypeInfoType)(UINT index, TYPEKIND* out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= views_.size());
    *out = description_.types[index].kind;
    return S_OK;
  }
  STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = nullptr;
    for (UINT i = 0; i < views_.size(); ++i) {
      // Types without a GUID hold GUID_NULL and are skipped, so looking up GUID_NULL finds nothing
      // instead of the first of them.
      if (description_.types[i].guid != GUID_NULL && description_.types[i].guid == guid) return GetTypeInfo(i, out);
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  STDMETHOD(GetLibAttr)(TLIBATTR** out) override {
    RETURN_HR_IF(E_INVALIDARG, out == nullptr);
    *out = new TLIBATTR{description_.guid, 0, SYS_WIN32, description_.major, description_.minor, 0};
    return S_OK;
  }
  STDMETHOD(GetTypeComp)(ITypeComp**) override { return E_NOTIMPL; }
  STDMETHOD(GetDocumentation)(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    // Index -1 stands for the library itself; others are passed on to the type's view, which
    // describes the type as a whole for MEMBERID_NIL.
    if (index == -1) {
      if (helpContext != nullptr) *helpContext = 0;
      if (helpFile != nullptr) *helpFile = nullptr;
      RETURN_IF_FAILED(SetBstr(name, description_.name));
      if (doc != nullptr) *doc = description_.help.empty() ? nullptr : AnsiToBstr(description_.help);
      return S_OK;
    }
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index < 0 || static_cast<size_t>(index) >= views_.size());
    return views_[static_cast<size_t>(index)]->GetDocumentation(MEMBERID_NIL, name, doc, helpContext, helpFile);
  }
  // Looks at type, method and constant names, but not at parameter names.
  STDMETHOD(IsName)(LPOLESTR name, ULONG, BOOL* found) override {
    RETURN_HR_IF(E_INVALIDARG, name == nullptr || found == nullptr);
    *found = FALSE;
    for (const TypeDescription& t : description_.types) {
      bool match = SameName(name, t.name);
      for (const Method& m : t.methods) match = match || SameName(name, m.name);
      for (const Constant& c : t.constants) match = match || SameName(name, c.name);
      if (match) *found = TRUE;
    }
    return S_OK;
  }
  STDMETHOD(FindName)(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT* found) override {
    if (found != nullptr) *found = 0;
    return E_NOTIMPL;
  }
  STDMETHOD_(void, ReleaseTLibAttr)(TLIBATTR* attr) override { delete attr; }

  // Reverses HrefOfName and InterfaceViewHref. For instance, 0x00010002 is the interface view at
  // index 2. The result is null for an index out of range or for the interface view of a type that
  // is not dual. The pointer comes without a reference, so GetRefTypeInfo adds one.
  TypeInfo* InfoOfHref(HREFTYPE href) {
    if (href == kHrefIDispatch) return &dispatchBase_;
    if (href == kHrefIUnknown) return &unknownBase_;
    const UINT index = href & ~kInterfaceViewBit;
    if (index >= views_.size()) return nullptr;
    return (href & kInterfaceViewBit) != 0 ? interfaceViews_[index].get() : views_[index].get();
  }
  // Matches case exactly, unlike SameName. The index itself is the reference, which keeps the bit
  // for interface views free only while there are fewer than 65536 types.
  HREFTYPE HrefOfName(const std::string& name) const {
    if (name == "IDispatch") return kHrefIDispatch;
    if (name == "IUnknown") return kHrefIUnknown;
    for (UINT i = 0; i < views_.size(); ++i) {
      if (description_.types[i].name == name) return i;
    }
    // A name the library does not define resolves to IUnknown, so the caller gets a usable
    // reference and no error.
    return kHrefIUnknown;
  }
  static HREFTYPE InterfaceViewHref(UINT index) { return index | kInterfaceViewBit; }

 private:
  // Private so that only Release can destroy the object; it cannot be placed on the stack or in a
  // smart pointer that deletes.
  ~Library() = default;

  // Starts at 1, which is the reference LoadLibraryText hands to its caller.
  std::atomic<ULONG> references_{1};
  LibraryDescription description_;
  std::vector<std::unique_ptr<TypeInfo>> views_;
  std::vector<std::unique_ptr<TypeInfo>> interfaceViews_;
  // Having no description, these two answer from their IID and name alone. They are members, so a
  // reference to one keeps the whole library alive.
  TypeInfo dispatchBase_{this, nullptr, 0, true, &kIIDIDispatch, "IDispatch"};
  TypeInfo unknownBase_{this, nullptr, 0, true, &kIIDIUnknown, "IUnknown"};
};

HRESULT TypeInfo::QueryInterface(REFIID riid, void** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
  *out = static_cast<ITypeInfo*>(this);
  AddRef();
  return S_OK;
}
ULONG TypeInfo::AddRef() { return library_->AddRef(); }
ULONG TypeInfo::Release() { return library_->Release(); }

HREFTYPE TypeInfo::HrefOfName(const std::string& name) const { return library_->HrefOfName(name); }

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* out) {
  RETURN_HR_IF(E_INVALIDARG, out == nullptr);
  RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, type_ == nullptr);
  if (type_->kind == TKIND_COCLASS) {
    RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index >= type_->implemented.size());
    *out = library_->HrefOfName(type_->implemented[index].interfaceName);
    return S_OK;
  }
  // -1 on a dual interface's dispatch view is its interface view.
  if (index == static_cast<UINT>(-1) && type_->kind == TKIND_DISPATCH && !interfaceView_) {
    *out = Library::InterfaceViewHref(index_);
    return S_OK;
  }
  // For anything but a class, 0 is the only other index and means the base interface.
  RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, index != 0 || (type_->kind != TKIND_DISPATCH && type_->kind != TKIND_INTERFACE));
  *out = library_->HrefOfName(type_->baseName);
  return S_OK;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE href, ITypeInfo** out) {
  RETURN_HR_IF(E_INVALIDARG, out == nullptr);
  *out = library_->InfoOfHref(href);
  RETURN_HR_IF(TYPE_E_ELEMENTNOTFOUND, *out == nullptr);
  (*out)->AddRef();
  return S_OK;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** out, UINT* index) {
  RETURN_HR_IF(E_INVALIDARG, out == nullptr);
  *out = library_;
  library_->AddRef();
  if (index != nullptr) *index = index_;
  return S_OK;
}

// Gives nothing if the file cannot be opened or read in full, or is larger than 1 MiB. An empty
// file gives an empty text, which is left to the parser.
std::optional<std::string> ReadSmallFile(const std::string& path) {
  constexpr std::streamoff kLimit = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg gives -1 on failure, which must be caught before the size is cast to size_t.
  if (size < 0 || size > kLimit) return std::nullopt;
  in.seekg(0);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in.read(text.data(), size)) return std::nullopt;
  return text;
}

}  // namespace

// library must not be null, and it is written only on success. The caller then owns the one
// reference.
HRESULT LoadLibraryText(std::string_view text, ITypeLib** library) {
  auto description = ParseLibraryText(text, nullptr);
  RETURN_HR_IF(TYPE_E_CANTLOADLIBRARY, !description);
  *library = new Library(std::move(*description));
  return S_OK;
}

}  // namespace sentrel::platform::typelib

HRESULT LoadTypeLib(LPCOLESTR file, ITypeLib** library) {
  RETURN_HR_IF(E_INVALIDARG, file == nullptr || library == nullptr);
  *library = nullptr;
  const std::string path = sentrel::platform::BstrToAnsi(file);
  char self[MAX_PATH * 4];
  const DWORD selfLength = GetModuleFileNameA(nullptr, self, sizeof self);
  // A length equal to the buffer size means the path was cut, so it is not compared. The match is
  // exact, so another spelling of the program's path is read as an ordinary file.
  if (selfLength > 0 && selfLength < sizeof self && path == self) {
    const auto resource = sentrel::platform::ProgramResource("TYPELIB", 1);
    RETURN_HR_IF(TYPE_E_CANTLOADLIBRARY, resource.empty());
    return sentrel::platform::typelib::LoadLibraryText(
        std::string_view(reinterpret_cast<const char*>(resource.data()), resource.size()), library);
  }
  const auto text = sentrel::platform::typelib::ReadSmallFile(path);
  // A missing, unreadable or oversized file gives the same code as a text that does not parse.
  RETURN_HR_IF(TYPE_E_CANTLOADLIBRARY, !text);
  return sentrel::platform::typelib::LoadLibraryText(*text, library);
}

HRESULT DispGetIDsOfNames(ITypeInfo* typeInfo, LPOLESTR* names, UINT count, DISPID* ids) {
  RETURN_HR_IF(E_INVALIDARG, typeInfo == nullptr);
  return typeInfo->GetIDsOfNames(names, count, ids);
}

// Forwards to the type info, which does the checking and the call. thisPtr must point to the
// interface typeInfo describes.
HRESULT DispInvoke(void* thisPtr, ITypeInfo* typeInfo, DISPID member, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  RETURN_HR_IF(E_INVALIDARG, typeInfo == nullptr);
  return typeInfo->Invoke(thisPtr, member, flags, params, result, exception, argError);
}
