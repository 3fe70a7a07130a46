/*
 * Hands each comm call straight to the Win32 function of the same name, adding no step after it
 * that could disturb the last error callers read next.
 */
#include "serial/comm_calls_win32.h"

namespace {

class SystemCalls final : public CommCalls {
public:
    // Without the :: the name would find this member, which would call itself forever.
    BOOL SetCommMask(HANDLE device, DWORD mask) override { return ::SetCommMask(device, mask); }
    BOOL WaitCommEvent(HANDLE device, DWORD* mask, OVERLAPPED* io) override
    {
        // On ERROR_IO_PENDING, `mask` and `io` stay in the driver's use until the wait ends.
        return ::WaitCommEvent(device, mask, io);
    }
    BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* stat) override
    {
        return ::ClearCommError(device, errors, stat);
    }
    BOOL GetCommState(HANDLE device, DCB* dcb) override { return ::GetCommState(device, dcb); }
    BOOL SetCommTimeouts(HANDLE device, COMMTIMEOUTS* timeouts) override
    {
        return ::SetCommTimeouts(device, timeouts);
    }
    BOOL ReadFile(HANDLE device, void* buffer, DWORD count, DWORD* got, OVERLAPPED* io) override
    {
        return ::ReadFile(device, buffer, count, got, io);
    }
    BOOL WriteFile(HANDLE device, const void* data, DWORD count, DWORD* written, OVERLAPPED* io) override
    {
        return ::WriteFile(device, data, count, written, io);
    }
    BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* io, DWORD* count) override
    {
        // FALSE: a request still pending fails with ERROR_IO_INCOMPLETE.
        return ::GetOverlappedResult(device, io, count, FALSE);
    }
    // Only asks for the cancel; `io` must outlive the request's actual end.
    BOOL CancelIoEx(HANDLE device, OVERLAPPED* io) override { return ::CancelIoEx(device, io); }
};

} // namespace

CommCalls& SystemCommCalls()
{
    // Built once, on first use, even when threads race here.
    static SystemCalls calls;
    return calls;
}
