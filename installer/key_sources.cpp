#include "installer/key_sources.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "installer/terminal_calls.h"

namespace {

// The settings found at start-up and the installer's own, for the signal
// handlers: they must be reachable without any object, so they are the one
// true global here. Both are written once, before any handler is installed.
struct SavedTerminal {
    termios settings{};                     // the user's, as found
    termios key_mode{};                     // keys one at a time, unechoed
    int fd = -1;
    volatile sig_atomic_t saved = 0;        // the user's settings are known
    volatile sig_atomic_t in_key_mode = 0;  // which of the two the installer wants now
};
SavedTerminal g_saved;

// Set when the installer goes on after a stop; taken by the key reader,
// which then shows the question again.
volatile sig_atomic_t g_continued = 0;

// The settings the installer wants now, unless it runs in the background:
// there a change of settings would stop it, and the settings are set when
// it is brought back to the foreground instead.
void apply_wanted_settings() {
    if (!g_saved.saved || tcgetpgrp(g_saved.fd) != getpgrp()) return;
    tcsetattr(g_saved.fd, TCSANOW, g_saved.in_key_mode ? &g_saved.key_mode : &g_saved.settings);
}

void on_continue(int) {
    const int saved_errno = errno;
    g_continued = 1;
    apply_wanted_settings();
    errno = saved_errno;
}

void on_stop(int) {
    const int saved_errno = errno;
    // The shell gets the terminal as the user had it.
    if (g_saved.saved && tcgetpgrp(g_saved.fd) == getpgrp()) tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
    // Stop for real: the default action, with the signal let through.
    set_handler(SIGTSTP, SIG_DFL, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Going on again (or at once, where the system does not stop a process
    // that no shell could continue): the installer's settings once more.
    set_handler(SIGTSTP, on_stop, 0);
    apply_wanted_settings();
    errno = saved_errno;
}

// Ctrl-Z and fg: only a terminal has settings to hand back and set again.
void install_stop_handlers() {
    set_handler(SIGTSTP, on_stop, 0);
    set_handler(SIGCONT, on_continue, 0);
}

}  // namespace

void restore_terminal() noexcept {
    if (g_saved.saved) tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
}

// --- ScriptKeys ---------------------------------------------------------

bool ScriptKeys::fill() {
    if (at_end_) return false;
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            at_end_ = true;
            return false;
        }
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
        return true;
    }
}

int ScriptKeys::read_key() {
    if (pos_ == end_ && !fill()) return kEndOfInput;
    return static_cast<unsigned char>(buffer_[pos_++]);
}

std::optional<std::string> ScriptKeys::read_line(std::size_t keep) {
    std::string line;
    std::size_t length = 0;  // characters of the line, kept or not
    bool any = false;
    for (;;) {
        if (pos_ == end_ && !fill()) break;
        char c = buffer_[pos_++];
        any = true;
        // A script written on DOS ends its lines in CR LF: the pair is one
        // line end, and the CR never becomes part of a path.
        if (c == '\n' && length > 0 && length == line.size() && line.back() == '\r') line.pop_back();
        ++length;
        if (line.size() < keep) line += c;
        if (c == '\n') return line;
    }
    if (!any) return std::nullopt;
    // A last line without its line feed counts as a whole line.
    if (line.size() < keep) line += '\n';
    return line;
}

// --- TerminalKeys -------------------------------------------------------

TerminalKeys::TerminalKeys(int fd) : fd_(fd) {
    // The echo goes to the terminal itself; without a controlling terminal,
    // to the terminal the keys come from.
    echo_fd_ = ::open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (echo_fd_ < 0) echo_fd_ = ::dup(fd_);
    if (tcgetattr(fd_, &g_saved.settings) == 0) {
        g_saved.fd = fd_;
        termios& key_mode = g_saved.key_mode;
        key_mode = g_saved.settings;
        // Keys one at a time, not echoed; ISIG stays, so Ctrl-C still ends
        // the run and Ctrl-Z still stops it.
        key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
        key_mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR));
        key_mode.c_cc[VMIN] = 1;
        key_mode.c_cc[VTIME] = 0;
        g_saved.in_key_mode = 1;
        g_saved.saved = 1;
        install_stop_handlers();
        tcsetattr(fd_, TCSANOW, &key_mode);
    }
}

TerminalKeys::~TerminalKeys() {
    restore_terminal();
    g_saved.saved = 0;
    if (echo_fd_ >= 0) ::close(echo_fd_);
}

void TerminalKeys::discard_pending() { tcflush(fd_, TCIFLUSH); }

void TerminalKeys::after_interruption() {
    // Continued in the background (bg), the installer stops again at its
    // next read, and is continued in the foreground later.
    if (!g_continued || tcgetpgrp(fd_) != getpgrp()) return;
    g_continued = 0;
    if (on_continued) on_continued();
}

int TerminalKeys::read_key() {
    unsigned char c;
    for (;;) {
        ssize_t n = ::read(fd_, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) {
            after_interruption();
            continue;
        }
        return kEndOfInput;
    }
}

void TerminalKeys::echo(char key) {
    if (echo_fd_ >= 0) write_all(echo_fd_, &key, 1);
}

std::optional<std::string> TerminalKeys::read_line(std::size_t keep) {
    // The path is typed in the terminal's own line mode, so it can be edited.
    g_saved.in_key_mode = 0;
    if (g_saved.saved) tcsetattr(fd_, TCSANOW, &g_saved.settings);
    std::string line;
    bool any = false;
    bool done = false;
    char buf[256];
    while (!done) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            after_interruption();
            continue;
        }
        if (n <= 0) break;
        any = true;
        for (ssize_t i = 0; i < n && !done; ++i) {
            if (line.size() < keep) line += buf[i];
            done = buf[i] == '\n';
        }
    }
    g_saved.in_key_mode = 1;
    if (g_saved.saved) tcsetattr(fd_, TCSANOW, &g_saved.key_mode);
    if (!any) return std::nullopt;
    if (!done && line.size() < keep) line += '\n';
    return line;
}
