/*
 * Converts by calling Windows twice: once without a buffer to learn the length, then to fill a
 * string of that size.
 */
#include "settings/utf16_win32.h"

#include <windows.h>

std::wstring Widen(const std::string& utf8)
{
    // Windows rejects a length of zero, so empty text returns early.
    if (utf8.empty())
        return {};
    const int size = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string Narrow(const wchar_t* utf16, std::size_t length)
{
    if (length == 0)
        return {};
    const int size = static_cast<int>(length);
    // For UTF-8 the last two arguments must be null, or the call fails.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16, size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16, size, narrow.data(), n, nullptr, nullptr);
    return narrow;
}

std::string Narrow(const std::wstring& utf16)
{
    return Narrow(utf16.data(), utf16.size());
}
