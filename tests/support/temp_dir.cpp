/*
 * Gives tests a scratch folder, optionally as the working directory, and small file helpers. Both
 * classes work by lifetime: construction makes the folder or changes directory, and destruction
 * undoes it. Cleaning up ignores errors, while failing to get a folder throws.
 */
#include "tests/support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

TempFolder::TempFolder()
{
    // A new name until one is free: create_directory makes it only if absent.
    static std::mt19937_64 random {std::random_device {}()};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path = std::filesystem::temp_directory_path() / ("palisor-test-" + std::to_string(random()));
        std::error_code ec;
        // False for a taken name and for an error alike; either way another name is tried, up to
        // 100 times.
        if (std::filesystem::create_directory(path, ec)) {
            m_path = path.string();
            return;
        }
    }
    throw std::runtime_error("no temporary folder");
}

TempFolder::~TempFolder()
{
    std::error_code ec;
    // A test may have taken the owner's rights away to provoke a failure.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_path, ec);
}

TempWorkDir::TempWorkDir() : m_previous(std::filesystem::current_path().string())
{
    std::filesystem::current_path(m_folder.path());
}

TempWorkDir::~TempWorkDir()
{
    // The directory is left here, before m_folder is destroyed and removes it.
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
}

std::string ReadFileOrEmpty(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A file that cannot be opened yields an empty string, the same as an empty file.
    out << in.rdbuf();
    return out.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    // The temporary stream closes at the end of the statement, so the text is flushed by the time
    // this returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string SetFileAge(const std::string& path, long seconds)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::last_write_time(path, fs::file_time_type::clock::now() + std::chrono::seconds(seconds), error);
    return error ? error.message() : std::string();
}
