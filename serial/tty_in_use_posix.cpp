#include "serial/tty_in_use_posix.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The kernel's consoles, each line ending in "major:minor".
bool IsConsole(dev_t device)
{
    std::ifstream consoles("/proc/consoles");
    std::string line;
    while (std::getline(consoles, line)) {
        unsigned major = 0, minor = 0;
        const auto colon = line.rfind(':');
        const auto space = line.rfind(' ', colon);
        if (colon == std::string::npos || space == std::string::npos)
            continue;
        if (std::sscanf(line.c_str() + space + 1, "%u:%u", &major, &minor) == 2
            && makedev(major, minor) == device)
            return true;
    }
    return false;
}

// tty_nr of /proc/PID/stat (the 7th field, counted after the command's
// closing parenthesis), as a device number.
bool ControllingTerminalOf(const char* pid, dev_t& device)
{
    std::ifstream in(std::string("/proc/") + pid + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    unsigned ttyNr = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &ttyNr) != 5
        || ttyNr == 0)
        return false;
    device = makedev((ttyNr >> 8) & 0xfff, (ttyNr & 0xff) | ((ttyNr >> 12) & 0xfff00));
    return true;
}

// Every process's stat is readable by every user, unlike its descriptors.
bool IsSomeonesControllingTerminal(dev_t device)
{
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc)
        return false;
    while (const dirent* entry = ::readdir(proc.get())) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        dev_t tty = 0;
        if (ControllingTerminalOf(entry->d_name, tty) && tty == device)
            return true;
    }
    return false;
}

} // namespace

bool TerminalInUseElsewhere(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // A terminal held exclusively (TIOCEXCL) refuses the open itself, except
    // to root, which may take a line a killed program left flagged.
    return IsConsole(st.st_rdev) || IsSomeonesControllingTerminal(st.st_rdev);
}

bool IsPseudoTerminal(int fd)
{
    // UNIX98 pty slaves: majors 136 to 143.
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}
