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
