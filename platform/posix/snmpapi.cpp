// The SNMP manager API's memory functions and OID text, common to every POSIX backend.
#include "platform/snmpapi.h"

#include "platform/oid_text.h"

#include <cstdlib>
#include <cstring>
#include <span>

// Allocates and releases the memory that OIDs, values and binding lists use, and turns an OID into
// text. Blocks come zero-filled, and a request for 0 bytes is raised to 1 so that null means
// failure. The release functions clear the pointers they free, so a repeated call on the same
// structure finds nothing left.
void* SnmpUtilMemAlloc(UINT bytes) { return std::calloc(1, bytes == 0 ? 1 : bytes); }

void SnmpUtilMemFree(void* memory) { std::free(memory); }

void SnmpUtilOidFree(AsnObjectIdentifier* oid) {
  if (oid == nullptr) return;
  SnmpUtilMemFree(oid->ids);
  oid->ids = nullptr;
  oid->idLength = 0;
}

namespace {

bool HoldsOctets(BYTE type) {
  return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_BITS ||
         type == ASN_SEQUENCE;
}

void FreeValue(AsnAny& value) {
  if (HoldsOctets(value.asnType)) {
    // A stream without the dynamic flag was not allocated for this value, so it is forgotten
    // rather than freed.
    if (value.asnValue.string.dynamic) SnmpUtilMemFree(value.asnValue.string.stream);
    value.asnValue.string = {};
  } else if (value.asnType == ASN_OBJECTIDENTIFIER) {
    SnmpUtilOidFree(&value.asnValue.object);
  }
  value.asnType = ASN_NULL;
}

}  // namespace

// Frees the entries' contents before the array that holds them; the list structure itself stays
// with the caller.
void SnmpUtilVarBindListFree(SnmpVarBindList* list) {
  if (list == nullptr) return;
  if (list->list != nullptr) {
    for (SnmpVarBind& binding : std::span(list->list, list->len)) {
      SnmpUtilOidFree(&binding.name);
      FreeValue(binding.value);
    }
  }
  SnmpUtilMemFree(list->list);
  list->list = nullptr;
  list->len = 0;
}

BOOL SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* string) {
  if (string == nullptr) return FALSE;
  *string = nullptr;
  if (oid == nullptr || oid->idLength == 0 || oid->ids == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text = OidToText(std::span<const std::uint32_t>(oid->ids, oid->idLength));
  // Allocated here so that the caller can release the text with SnmpUtilMemFree; the extra byte is
  // the terminator.
  auto* copy = static_cast<char*>(SnmpUtilMemAlloc(static_cast<UINT>(text.size() + 1)));
  if (copy == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *string = copy;
  return TRUE;
}
