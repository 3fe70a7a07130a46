#include "serial/port_map.h"

// Every COM number is the device of that name; the "Ports" section of
// conn.ini may still point a number elsewhere.
std::string DefaultComPortPath(int n)
{
    return "\\\\.\\COM" + std::to_string(n);
}
