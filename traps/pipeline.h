// The 23 strings of one alert and how they are made from a trap and its decoded event; the
// two pipeline entries themselves are operations of the manager (manager/alert_manager.h).
#pragma once

#include "manager/components.h"
#include "traps/trap_record.h"

struct AlertRecord {
  BSTR fields[kAlertRecordFields];
};

// Fresh copies of the record's version, community, enterprise, first binding name and
// source address, then the 18 decoded strings moved in (the event's fields are null after).
// A null source gives a null field. False when a copy could not be made (out of memory);
// every copy already made is freed, the fields are null and the event keeps its strings.
bool BuildAlertRecord(DecodedEvent* event, const TrapRecord& record, AlertRecord* alert);
// Frees every field and nulls it.
void FreeAlertRecord(AlertRecord* alert);
// Moves the fields into a new one-dimensional VT_BSTR array (lower bound 0) held by a
// VARIANT of type VT_ARRAY|VT_BSTR. On success the array owns the strings and the fields
// are null; on failure (E_OUTOFMEMORY) the fields stay the caller's.
HRESULT MoveAlertIntoVariant(AlertRecord* alert, VARIANT* out);
