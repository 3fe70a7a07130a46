#include "serial/port_map.h"

// COM1-32 = ttyS0-31, COM33-64 = ttyUSB0-31, COM65-96 = ttyACM0-31; higher
// numbers only through the "Ports" section.
std::string DefaultComPortPath(int n)
{
    struct Range {
        int first;
        const char* prefix;
    };
    static const Range kRanges[] = {{1, "/dev/ttyS"}, {33, "/dev/ttyUSB"}, {65, "/dev/ttyACM"}};
    for (const Range& r : kRanges)
        if (n >= r.first && n < r.first + 32)
            return r.prefix + std::to_string(n - r.first);
    return {};
}
