#pragma once
#include <string>

// A fresh temporary folder, removed with everything in it when this goes.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A fresh temporary folder made the working directory for the test's life,
// because conn.ini is relative to it. The old directory comes back after.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& path() const { return m_folder.path(); }

private:
    std::string m_previous;
    TempFolder m_folder;
};

std::string ReadFileOrEmpty(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

// Gives the file (or folder) a modification time `seconds` from now; the
// error's text, or empty. Ahead of the clock it stays just written for as
// long as a test looks (the programs wait 2 s for conn.ini to settle); far
// back, as a copy that keeps an old time leaves it, it is settled at once.
std::string SetFileAge(const std::string& path, long seconds);
constexpr long kJustWritten = 3600, kSettled = -3600;
