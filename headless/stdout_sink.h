#pragma once
#include "headless/log_queue.h"

#include <memory>

// The process's standard output as the log's sink, written past the C
// library's buffers, so that exit never waits to flush them into a pipe that
// nobody reads. stdout_sink_<os>.cpp.
std::unique_ptr<TextSink> StdoutSink();
