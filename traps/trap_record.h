// The fixed description of one trap, filled by the trap parser component and by the
// trap-service listener and read by the alert pipeline; and the 23 strings of an alert.
#pragma once

#include "platform/com.h"

#include <initializer_list>

inline constexpr int kPetDataSize = 46;

// The layout crosses the component boundary, so the field order is fixed. Strings are
// BSTRs (null is the empty string). On a 32-bit target the record is exactly 80 bytes.
struct TrapRecord {
  BSTR version;
  BSTR community;
  BSTR enterprise;
  BSTR sourceAddress;       // dotted decimal, "%d.%d.%d.%d"
  BYTE genericTrap;         // followed by 3 padding bytes
  BYTE genericPadding[3];
  BYTE specificTrap[4];     // most significant byte first
  BYTE timeStamp[4];        // most significant byte first
  BSTR firstBindingName;
  BYTE petData[kPetDataSize];
  BYTE padding[2];
};
#if defined(__SIZEOF_POINTER__) && __SIZEOF_POINTER__ == 4
static_assert(sizeof(TrapRecord) == 80, "TrapRecord must be 80 bytes on a 32-bit target");
#endif

// Frees the five strings of a record and nulls them.
inline void FreeTrapRecordStrings(TrapRecord& record) {
  for (BSTR* s : {&record.version, &record.community, &record.enterprise, &record.sourceAddress,
                  &record.firstBindingName}) {
    SysFreeString(*s);
    *s = nullptr;
  }
}

// Positions of the alert record, counted from 0 here (the sink sees a 0-based array).
inline constexpr int kAlertRecordFields = 23;
inline constexpr int kAlertVersion = 0;
inline constexpr int kAlertCommunity = 1;
inline constexpr int kAlertEnterprise = 2;
inline constexpr int kAlertFirstBindingName = 3;
inline constexpr int kAlertSourceAddress = 4;
inline constexpr int kAlertFirstDecoded = 5;

// The 23 strings of one alert: five of the trap record, then the 18 decoded ones.
struct AlertRecord {
  BSTR fields[kAlertRecordFields];
};
