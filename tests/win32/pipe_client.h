#pragma once
// A control pipe's client end, as a test script under Windows holds it.
#include "settings/unique_handle_win32.h"

#include <windows.h>

#include <string>

// A client's end: writes a line, reads one reply line.
class PipeClient {
public:
    // As pipe clients do: while every instance is taken, wait for one.
    explicit PipeClient(const std::wstring& name)
    {
        const DWORD start = ::GetTickCount();
        while (::GetTickCount() - start < 10000) {
            m_pipe.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            if (m_pipe.valid() || ::GetLastError() != ERROR_PIPE_BUSY)
                return;
            ::WaitNamedPipeW(name.c_str(), 1000);
        }
    }
    bool connected() const { return m_pipe.valid(); }

    std::string Ask(const std::string& line)
    {
        if (!Send(line))
            return "write failed";
        return ReadLine();
    }

    bool Send(const std::string& line)
    {
        DWORD written = 0;
        return ::WriteFile(m_pipe.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)
            && written == line.size();
    }

    std::string ReadLine()
    {
        while (m_pending.find('\n') == std::string::npos) {
            char buffer[512];
            DWORD got = 0;
            if (!::ReadFile(m_pipe.get(), buffer, sizeof buffer, &got, nullptr) || got == 0)
                return "read failed";
            m_pending.append(buffer, got);
        }
        const std::size_t end = m_pending.find('\n');
        std::string line = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        return line;
    }

private:
    UniqueHandle m_pipe;
    std::string m_pending;
};
