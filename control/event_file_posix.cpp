#include "control/event_file.h"

std::FILE* OpenEventFile(const std::string& path)
{
    return std::fopen(path.c_str(), "w");
}
