// The system calls the key sources and the text sinks share; both may be
// used in a signal handler.
#pragma once

#include <cstddef>

// All of `data` to `fd`, through interruptions and short writes. Errors of
// printing are ignored: nothing more is written after one.
void write_all(int fd, const char* data, std::size_t n);

// `handler` for `sig`, with `flags` and no signal blocked besides it.
void set_handler(int sig, void (*handler)(int), int flags);
