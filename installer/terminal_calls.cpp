/*
 * Wraps write and sigaction: write_all retries on EINTR and after short writes, and set_handler
 * installs a handler with an empty signal mask.
 */
#include "installer/terminal_calls.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // errors of printing are ignored
        // A short write moves past the bytes already taken, and the loop writes the rest.
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}
