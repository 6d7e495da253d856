// The service control manager in the Win32 shape: service entries, the dispatcher, the
// control handler and status reports. On POSIX the manager is systemd: an entry is the
// unit file <name>.service in /etc/systemd/system (or $SENTREL_SYSTEMD_UNIT_DIR), status
// reports go over the notify socket, and a stop request is SIGTERM.
#pragma once

#include "platform/handles.h"
#include "platform/wintypes.h"

#ifndef _WIN32

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

using LPSERVICE_MAIN_FUNCTIONA = void(WINAPI*)(DWORD argc, LPSTR* argv);
using LPHANDLER_FUNCTION = void(WINAPI*)(DWORD control);

struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};

inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;

inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;

inline constexpr LONG ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr LONG ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr LONG ERROR_SERVICE_NOT_IN_EXE = 1083;

// Fails with ERROR_ACCESS_DENIED when the access asks for more than connecting and the
// caller may not write the unit directory (or it does not exist).
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST when the unit file is absent.
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// Writes the unit: Type=notify, ExecStart= the binary path, one Requires=/After= per
// dependency ("RPCSS", the RPC subsystem, is the D-Bus daemon here), [Install]
// WantedBy=multi-user.target for an automatic start. Enabled with systemctl only when the
// unit directory is the system's and systemd runs. ERROR_SERVICE_EXISTS when present.
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password);
// Only SERVICE_CONTROL_STOP, sent through systemctl without waiting; fails with
// ERROR_SERVICE_NOT_ACTIVE when systemd does not manage the unit directory.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
// Disables (under systemd) and removes the unit file.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);

// Succeeds only when systemd started this process as a service (NOTIFY_SOCKET and
// INVOCATION_ID set); fails otherwise with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. Runs
// the table's first service on a new thread and stays on the calling thread to take stop
// requests: SIGTERM is blocked in every thread and taken here as SERVICE_CONTROL_STOP.
// Returns TRUE when the service's main function returns.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable);
// Null with ERROR_SERVICE_NOT_IN_EXE unless called for the dispatched service.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler);
// The state as a notify-socket message: START_PENDING "STATUS=Starting", RUNNING
// "READY=1\nSTATUS=Running", STOP_PENDING "STOPPING=1\nSTATUS=Stopping".
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);

#endif  // !_WIN32

namespace sentrel::platform {
struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
// A service or service-manager handle.
using UniqueScHandle = UniqueAny<SC_HANDLE, ServiceHandleCloser>;
}  // namespace sentrel::platform
