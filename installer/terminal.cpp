#include "installer/terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "kit/codepage.h"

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

// Set by a window resize; the width is asked for again before it is used.
volatile sig_atomic_t g_resized = 1;

// Set when the installer goes on after a stop; taken by the key reader,
// which then shows the question again.
volatile sig_atomic_t g_continued = 0;

void write_all(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // errors of printing are ignored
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

// The settings the installer wants now, unless it runs in the background:
// there a change of settings would stop it, and the settings are set when
// it is brought back to the foreground instead.
void apply_wanted_settings() {
    if (!g_saved.saved || tcgetpgrp(g_saved.fd) != getpgrp()) return;
    tcsetattr(g_saved.fd, TCSANOW, g_saved.in_key_mode ? &g_saved.key_mode : &g_saved.settings);
}

// The standard output that is a file or a pipe, for the signal handlers.
PlainSink* volatile g_plain_sink = nullptr;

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

void on_resize(int) { g_resized = 1; }

// Ctrl-Z and fg: only a terminal has settings to hand back and set again.
void install_stop_handlers() {
    set_handler(SIGTSTP, on_stop, 0);
    set_handler(SIGCONT, on_continue, 0);
}

}  // namespace

void restore_for_exit(int) noexcept {
    if (g_saved.saved) tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
    if (g_plain_sink != nullptr) g_plain_sink->flush_from_signal();
}

void restore_terminal() {
    if (g_saved.saved) tcsetattr(g_saved.fd, TCSANOW, &g_saved.settings);
}

ScreenCharset locale_charset() {
    if (std::setlocale(LC_CTYPE, "") == nullptr) return ScreenCharset::ascii;
    const char* codeset = nl_langinfo(CODESET);
    const std::string_view name = codeset != nullptr ? codeset : "";
    ScreenCharset charset = ScreenCharset::code_page;
    if (name == "UTF-8" || name == "utf8") charset = ScreenCharset::utf8;
    // What the C library calls the C and POSIX locales' character set.
    else if (name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") charset = ScreenCharset::ascii;
    std::setlocale(LC_CTYPE, "C");
    return charset;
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

// --- PlainSink ----------------------------------------------------------

PlainSink::PlainSink(int fd) : fd_(fd) { g_plain_sink = this; }

PlainSink::~PlainSink() {
    flush();
    g_plain_sink = nullptr;
}

void PlainSink::write(std::string_view text) {
    const auto used = static_cast<std::size_t>(used_);
    if (used + text.size() > kBufferSize) flush();
    if (text.size() >= kBufferSize) {
        put_out(text.data(), text.size());
        return;
    }
    std::memcpy(buffer_.data() + used_, text.data(), text.size());
    // The bytes are in place before a signal handler can count them.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    used_ = static_cast<sig_atomic_t>(static_cast<std::size_t>(used_) + text.size());
}

void PlainSink::flush() {
    if (used_ > 0) put_out(buffer_.data(), static_cast<std::size_t>(used_));
}

void PlainSink::put_out(const char* data, std::size_t n) {
    writing_ = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    write_all(fd_, data, n);
    used_ = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    writing_ = 0;
}

void PlainSink::flush_from_signal() noexcept {
    if (writing_ || used_ == 0) return;
    write_all(fd_, buffer_.data(), static_cast<std::size_t>(used_));
    used_ = 0;
}

// --- TerminalSink -------------------------------------------------------

TerminalSink::TerminalSink(int fd, ScreenCharset charset) : fd_(fd), charset_(charset) {
    set_handler(SIGWINCH, on_resize, SA_RESTART);
}

int TerminalSink::columns() {
    if (g_resized) {
        g_resized = 0;
        winsize ws{};
        // A terminal that does not know its size is taken as the classic 80.
        columns_ = ::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    }
    return columns_;
}

std::string TerminalSink::render(std::string_view text, ScreenCharset charset, int columns, int& column) {
    std::string out;
    out.reserve(text.size() + 16);
    const std::string_view blanking = status_line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        auto c = static_cast<unsigned char>(ch);
        if (ch == blanking.front() && text.substr(i, blanking.size()) == blanking) {
            // The blanks of status_line reach column 79 on the old console;
            // here they reach the screen's edge, wherever it is, and stop one
            // column short of it so the cursor never wraps to the next line.
            const int blanks = columns > 1 ? columns - 1 : 1;
            out.append(static_cast<std::size_t>(std::max(blanks - column, 0)), ' ');
            out += '\r';
            column = 0;
            i += blanking.size() - 1;
            continue;
        }
        switch (c) {
            case '\t': {
                int next = (column / 8 + 1) * 8;
                out.append(static_cast<std::size_t>(next - column), ' ');
                column = next;
                break;
            }
            case '\r':
            case '\n':
                out += ch;
                column = 0;
                break;
            case '\b':
                out += ch;
                if (column > 0) --column;
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += '^';
                    out += static_cast<char>(c == 0x7F ? '?' : c + '@');
                    column += 2;
                } else if (c >= 0x80 && charset != ScreenCharset::code_page) {
                    out += charset == ScreenCharset::utf8 ? cp850_to_utf8(text.substr(i, 1))
                                                          : cp850_to_ascii(text.substr(i, 1));
                    ++column;
                } else {
                    out += ch;
                    ++column;
                }
        }
    }
    return out;
}

void TerminalSink::write(std::string_view text) {
    buffer_ += render(text, charset_, columns(), column_);
    // On a terminal every text shows at once.
    flush();
}

void TerminalSink::show_again(std::string_view question) {
    // The shell has left the cursor at the start of a line of its own, or
    // (continued by a signal from elsewhere) behind the question itself.
    const int width = columns();
    buffer_ += '\r' + std::string(static_cast<std::size_t>(width > 1 ? width - 1 : 1), ' ') + '\r';
    column_ = 0;
    write(question);
}

void TerminalSink::flush() {
    write_all(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
}
