/*
 * Supplies the POSIX wording for the two parts of the help text that differ by system: stopping
 * the program and naming its ports.
 */
#include "headless/options.h"

const char* const kUsageStop = "SIGINT or SIGTERM ends\nit (status 0).\n";
const char* const kUsagePorts =
    "COM n is a device by the numbering of the README (COM1 = /dev/ttyS0, ...).\n"
    "A [Ports] entry COMn=PATH names another device; COMn=pty:PATH makes COM n a\n"
    "virtual port: a pseudo-terminal whose other side is linked at PATH for the\n"
    "backend to open.\n";
