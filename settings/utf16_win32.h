#pragma once
// Windows only: the program's texts are UTF-8; the W functions of Windows
// take UTF-16. Converting at the call makes the texts independent of the
// system's ANSI code page (which is not UTF-8 before Windows 10 1903).
#include <string>

std::wstring Widen(const std::string& utf8);
std::string Narrow(const wchar_t* utf16, std::size_t length);
std::string Narrow(const std::wstring& utf16);
