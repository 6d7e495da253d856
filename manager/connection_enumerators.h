// The two enumerators the manager hands out: a snapshot of the subscriptions
// (IEnumConnections) and the list of its one connection point (IEnumConnectionPoints).
// Each live enumerator holds one server lock, taken when it is built and given back when
// it is destroyed.
#pragma once

#include "platform/com.h"

#include <vector>

// Takes over the references in connections (one per entry). E_OUTOFMEMORY, the references
// released, when the enumerator cannot be made.
HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA>&& connections, IEnumConnections** out);
// Holds a reference to point for its life.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out);
