#pragma once
#include <string>

// A fresh temporary folder made the working directory for the test's life,
// because conn.ini is relative to it. The old directory comes back after.
class TempWorkDir {
public:
    TempWorkDir();
    ~TempWorkDir();
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_previous;
    std::string m_path;
};

std::string ReadFileOrEmpty(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
