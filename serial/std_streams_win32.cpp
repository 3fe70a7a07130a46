#include "serial/std_streams.h"

// A Windows handle of a COM port never takes the place of a standard
// handle: a missing one stays missing and writes to it fail harmlessly.
void KeepStandardStreamsOffPorts() {}
