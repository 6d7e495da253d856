// The HRESULTs a console operation can answer, by name.
#include "tools/sentrel-console/hresult_names.h"

#include "platform/com.h"

#include <cstdio>

namespace {

// Names an HRESULT by a linear search of a fixed table, and writes a code the table lacks as eight
// hex digits.
struct NamedHresult {
  HRESULT hr;
  const char* name;
};

// Win32 errors have no HRESULT constant of their own, so they are listed by the macro expression
// that builds them.
constexpr NamedHresult kNames[] = {
    {S_OK, "S_OK"},
    {S_FALSE, "S_FALSE"},
    {E_FAIL, "E_FAIL"},
    {E_INVALIDARG, "E_INVALIDARG"},
    {E_NOTIMPL, "E_NOTIMPL"},
    {E_NOINTERFACE, "E_NOINTERFACE"},
    {E_POINTER, "E_POINTER"},
    {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
    {E_ACCESSDENIED, "E_ACCESSDENIED"},
    {E_UNEXPECTED, "E_UNEXPECTED"},
    {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    {CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
    {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED"},
    {RPC_E_TIMEOUT, "RPC_E_TIMEOUT"},
    {CONNECT_E_NOCONNECTION, "CONNECT_E_NOCONNECTION"},
    {CONNECT_E_ADVISELIMIT, "CONNECT_E_ADVISELIMIT"},
    {CONNECT_E_CANNOTCONNECT, "CONNECT_E_CANNOTCONNECT"},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
};

}  // namespace

std::string HresultName(HRESULT hr) {
  for (const NamedHresult& named : kNames) {
    if (named.hr == hr) return named.name;
  }
  // "0x", eight digits and the terminator take 11 of the 16 bytes. The cast prints a negative
  // failure code as its 32-bit pattern, so -1 gives 0xFFFFFFFF.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  return text;
}
