// The real keyboard: key sources for a script of answers on standard input
// and for a terminal, with the terminal's modes and job control.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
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

// Puts the terminal back as it was found, if TerminalKeys changed it.
// Async-signal-safe.
void restore_terminal() noexcept;
