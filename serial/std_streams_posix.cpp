#include "serial/std_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

void KeepStandardStreamsOffPorts()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open() takes the lowest free number: this one, as the lower ones
        // are open by now. Left open for the life of the process.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened); // not ours to fill: someone else holds this number
    }
}
