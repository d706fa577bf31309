// The real console: key sources for a terminal and for a script of answers
// on standard input, and text sinks for standard output as a file or pipe
// and as a terminal.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <string>

#include "installer/console.h"

// Standard input that is not a terminal: each key press is the next byte;
// nothing is typed ahead, so nothing is discarded, and nothing is echoed.
class ScriptKeys : public KeySource {
public:
    explicit ScriptKeys(int fd) : fd_(fd) {}
    void discard_pending() override {}
    int read_key() override;
    void echo(char) override {}
    std::optional<std::string> read_line(std::size_t keep) override;

private:
    bool fill();
    int fd_;
    std::array<char, 4096> buffer_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
};

// A terminal on standard input: keys are read one at a time without echo and
// without waiting for a line, type-ahead is thrown away before every key,
// and the terminal is put back exactly as it was found on every way out,
// signals included (the interrupt key keeps working). A stop (Ctrl-Z) gives
// the user's own settings back for the time the installer is stopped, and
// the installer's are set again when it goes on, so the question on screen
// still takes its one key; back in the foreground, the question is written
// again.
class TerminalKeys : public KeySource {
public:
    explicit TerminalKeys(int fd);
    ~TerminalKeys() override;
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    void discard_pending() override;
    int read_key() override;
    void echo(char key) override;
    std::optional<std::string> read_line(std::size_t keep) override;

private:
    // After a read was interrupted: when the installer was continued in the
    // foreground, on_continued shows the question again.
    void after_interruption();

    int fd_;
    int echo_fd_;
};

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

// Puts the terminal back as it was found, if TerminalKeys changed it.
void restore_terminal();

// The installer's part of ending by a stop signal (kit/stop_signals.h),
// after the file being written is removed: the terminal put back as it was
// found, the buffered output handed on. Async-signal-safe.
void restore_for_exit(int sig) noexcept;
