#include "installer/text_sinks.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <cstring>
#include <langinfo.h>
#include <sys/ioctl.h>

#include "installer/terminal_calls.h"
#include "kit/codepage.h"

namespace {

// Set by a window resize; the width is asked for again before it is used.
volatile sig_atomic_t g_resized = 1;

// The standard output that is a file or a pipe, for the signal handlers.
PlainSink* volatile g_plain_sink = nullptr;

void on_resize(int) { g_resized = 1; }

}  // namespace

void flush_output_from_signal() noexcept {
    if (g_plain_sink != nullptr) g_plain_sink->flush_from_signal();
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
