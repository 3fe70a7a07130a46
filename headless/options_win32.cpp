/*
 * Supplies the Windows wording for the same two parts of the help text, stopping the program and
 * naming its ports.
 */
#include "headless/options.h"

const char* const kUsageStop =
    "Ctrl+C, Ctrl+Break or\nclosing the console window ends it (status 0) once both ports are closed;\n"
    "a second Ctrl+C ends it at once.\n";
const char* const kUsagePorts =
    "COM n is the Windows port COMn. A [Ports] entry COMn=NAME opens another device\n"
    "for it (COM15, \\\\.\\COM15, or a device path such as a com0com port).\n";
