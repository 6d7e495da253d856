// The tiny in-process server the activation tests load: one class with one interface.
#pragma once

#include "platform/com.h"

inline constexpr CLSID CLSID_TestCounter = {0x6B1E54A0, 0x3C21, 0x4F0D, {0x9A, 0x55, 0x21, 0x0E, 0x7C, 0x3B, 0x90, 0x11}};
inline constexpr IID IID_ITestCounter = {0x6B1E54A1, 0x3C21, 0x4F0D, {0x9A, 0x55, 0x21, 0x0E, 0x7C, 0x3B, 0x90, 0x11}};

struct ITestCounter : IUnknown {
  // Counts up by one per call and gives the new value.
  STDMETHOD(Next)(LONG* value) = 0;
  // The library's live-object count, to check that references are given back.
  STDMETHOD(LiveObjects)(LONG* count) = 0;

 protected:
  ~ITestCounter() = default;
};
