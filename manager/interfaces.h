// The automation contract of the alert receiver: its fixed GUIDs, the two dual interfaces
// clients call, the source interface clients implement, and SERVER_HEALTH. The method
// order of each interface is its vtable order, after IUnknown's three and IDispatch's four.
#pragma once

#include "platform/com.h"

// Braced upper-case text of the three registration GUIDs, as the registry keys spell them.
#define SENTREL_APPID_TEXT "{809FDA0C-372D-42E9-B1D9-BFD6090D2BFF}"
#define SENTREL_CLSID_TEXT "{24BD9260-D612-4BB0-A4B4-81378257091C}"
#define SENTREL_LIBID_TEXT "{3A88BD20-5EA6-4829-AAC8-0763862D4088}"

inline constexpr GUID APPID_QRXSentrelManager = {0x809FDA0C, 0x372D, 0x42E9, {0xB1, 0xD9, 0xBF, 0xD6, 0x09, 0x0D, 0x2B, 0xFF}};
inline constexpr CLSID CLSID_QRXSentrelMgr = {0x24BD9260, 0xD612, 0x4BB0, {0xA4, 0xB4, 0x81, 0x37, 0x82, 0x57, 0x09, 0x1C}};
inline constexpr GUID LIBID_QRXSENTRELMANAGERLib = {0x3A88BD20, 0x5EA6, 0x4829, {0xAA, 0xC8, 0x07, 0x63, 0x86, 0x2D, 0x40, 0x88}};
inline constexpr IID IID_IQRXSentrelMgr = {0x1A96F5C3, 0x8E8F, 0x4397, {0x94, 0x7D, 0xCE, 0x71, 0x26, 0x8A, 0x6E, 0xE0}};
inline constexpr IID IID_IQRXSentrelMgrEvents = {0x32AA6584, 0x2778, 0x4E33, {0xB8, 0x8D, 0xA5, 0x8C, 0xAE, 0xBA, 0x57, 0xF7}};
inline constexpr IID IID_IUpdateSettings = {0xCED293F3, 0x48D0, 0x4CBC, {0xAB, 0x4C, 0x70, 0x85, 0x34, 0x3C, 0xD6, 0xE4}};

enum SERVER_HEALTH : INT {
  SERVER_NORMAL = 0,
  SERVER_WARNING = 1,
  SERVER_CRITICAL = 2,
  SERVER_UNKNOWN = 3,
};

// DISPIDs, also the order of the operations in each table.
inline constexpr DISPID DISPID_Init = 1;
inline constexpr DISPID DISPID_Stop = 2;
inline constexpr DISPID DISPID_LoadSTDisplay = 3;
inline constexpr DISPID DISPID_LoadOptions = 4;
inline constexpr DISPID DISPID_AlertTrigger = 1;
inline constexpr DISPID DISPID_ServerHealth = 2;
inline constexpr DISPID DISPID_ReloadSettings = 1;

struct IQRXSentrelMgr : IDispatch {
  STDMETHOD(Init)() = 0;
  STDMETHOD(Stop)() = 0;
  STDMETHOD(LoadSTDisplay)(LONG bShow) = 0;
  STDMETHOD(LoadOptions)(LONG bShow) = 0;

 protected:
  ~IQRXSentrelMgr() = default;
};

struct IQRXSentrelMgrEvents : IDispatch {
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) = 0;
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH enumServerHealth) = 0;

 protected:
  ~IQRXSentrelMgrEvents() = default;
};

struct IUpdateSettings : IDispatch {
  STDMETHOD(ReloadSettings)() = 0;

 protected:
  ~IUpdateSettings() = default;
};
