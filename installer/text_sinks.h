// The real screen: text sinks for standard output as a file or pipe and as
// a terminal, and the locale probe that says what a terminal can show.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

#include "installer/console.h"

// Standard output as a file or a pipe: the installer's bytes exactly, held
// in a buffer until the console flushes them (before every wait for a key or
// a line, at every message, at the end of every file, at a fatal end) or the
// buffer is full. A signal that ends the process hands them on too.
class PlainSink : public TextSink {
public:
    static constexpr std::size_t kBufferSize = 65536;

    explicit PlainSink(int fd);
    ~PlainSink() override;
    PlainSink(const PlainSink&) = delete;
    PlainSink& operator=(const PlainSink&) = delete;
    void write(std::string_view text) override;
    void flush() override;
    // For a signal handler: hands on what is buffered, unless the signal
    // came in the middle of a flush, whose bytes may be partly out already
    // (they are not written twice). Async-signal-safe.
    void flush_from_signal() noexcept;

private:
    void put_out(const char* data, std::size_t n);

    int fd_;
    std::array<char, kBufferSize> buffer_{};
    volatile sig_atomic_t used_ = 0;     // bytes waiting in buffer_
    volatile sig_atomic_t writing_ = 0;  // a flush is under way
};

// For a signal handler: the PlainSink in use, if any, hands on what it
// holds. Async-signal-safe.
void flush_output_from_signal() noexcept;

// What the locale's character set makes of the code page 850 letters on a
// screen.
enum class ScreenCharset {
    utf8,       // shown as UTF-8
    ascii,      // the C or POSIX locale: shown as their ASCII likeness
    code_page,  // any other: the bytes as they are
};

// Standard output as a terminal: tabs become blanks up to the next multiple
// of eight columns, code page 850 becomes what the locale's character set
// can show, and control characters other than line feed, carriage return, tab and
// backspace (which a kit's texts could carry) are shown as ^X, never sent.
// The line-blanking text (status_line) blanks the screen's whole width but
// its last column, however wide or narrow the screen is; the width follows
// the window as it is resized.
class TerminalSink : public TextSink {
public:
    TerminalSink(int fd, ScreenCharset charset);
    ~TerminalSink() override { flush(); }
    void write(std::string_view text) override;
    void flush() override;
    int columns() override;
    // After a stop: the line blanked to the screen's edge, then the question.
    void show_again(std::string_view question) override;

    // The conversion alone, for tests: `column` is carried between calls;
    // `columns` is the screen's width.
    static std::string render(std::string_view text, ScreenCharset charset, int columns, int& column);

private:
    int fd_;
    ScreenCharset charset_;
    int columns_ = 80;
    int column_ = 0;
    std::string buffer_;
};

// The character set of the locale the environment names; a locale that
// cannot be set leaves the C locale, and ASCII.
ScreenCharset locale_charset();
