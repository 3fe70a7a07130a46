/*
 * Closes its handle when destroyed or given another; a move leaves null in the source, so two
 * owners never close the same handle.
 */
#pragma once
// Windows only: owns one kernel handle (file, device, event, process).
#include <windows.h>

#include <utility>

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : m_h(h) {}
    UniqueHandle(UniqueHandle&& other) noexcept : m_h(std::exchange(other.m_h, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.m_h, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return m_h; }
    // The caller must close the returned handle; the destructor then finds null and does nothing.
    HANDLE release() { return std::exchange(m_h, nullptr); }
    // CreateFile fails with INVALID_HANDLE_VALUE, CreateEvent with null.
    bool valid() const { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    // Do not pass the handle already held: it would be closed and then kept.
    void reset(HANDLE h = nullptr)
    {
        if (valid())
            ::CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h = nullptr;
};
