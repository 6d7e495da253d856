// IQRXSentrelMgr with one method more, as the extended copy of the IDL in the tests
// declares it: what a new method of the contract looks like to the code on both sides.
#pragma once

#include "manager/interfaces.h"

inline constexpr DISPID DISPID_Echo = 5;

struct IExtendedManager : public IQRXSentrelMgr {
  // Answers lValue plus the text's length, as a success code.
  STDMETHOD(Echo)(LONG lValue, BSTR bstrText) = 0;
};
