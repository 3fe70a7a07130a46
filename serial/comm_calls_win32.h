#pragma once
// Windows only: the comm calls of a port's reader and writes, behind one
// seam, so that tests can play drivers that misbehave (a wait that never
// ends, error 87, a cancel that is ignored). Each call behaves as the Win32
// function it is named after, last error included.
#include <windows.h>

class CommCalls {
public:
    virtual ~CommCalls() = default;
    virtual BOOL SetCommMask(HANDLE device, DWORD mask) = 0;
    virtual BOOL WaitCommEvent(HANDLE device, DWORD* mask, OVERLAPPED* io) = 0;
    virtual BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* stat) = 0;
    virtual BOOL GetCommState(HANDLE device, DCB* dcb) = 0;
    virtual BOOL SetCommTimeouts(HANDLE device, COMMTIMEOUTS* timeouts) = 0;
    virtual BOOL ReadFile(HANDLE device, void* buffer, DWORD count, DWORD* got, OVERLAPPED* io) = 0;
    virtual BOOL WriteFile(HANDLE device, const void* data, DWORD count, DWORD* written, OVERLAPPED* io) = 0;
    // GetOverlappedResult without waiting: the caller has seen io's event.
    virtual BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* io, DWORD* count) = 0;
    virtual BOOL CancelIoEx(HANDLE device, OVERLAPPED* io) = 0;
};

// The real calls.
CommCalls& SystemCommCalls();
