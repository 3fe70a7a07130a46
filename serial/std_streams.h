#pragma once

// Called first thing in main: a standard stream the caller closed (`>&-`, a
// supervisor) is opened on the null device, so that no port opened later
// takes its number and no log or warning written to it reaches a line.
// std_streams_<os>.cpp.
void KeepStandardStreamsOffPorts();
