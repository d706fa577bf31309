// The console dialogue: key presses and answer lines in, texts out, through
// two small seams (KeySource, TextSink) so the whole dialogue can be driven
// by a script in a test and by a real terminal in the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "installer/messages.h"
#include "installer/pending_question.h"

// Blanks the first 79 columns of the current line (nine tabs of eight
// columns and seven blanks) and returns to its start without a line feed.
inline constexpr const char* status_line = "\t\t\t\t\t\t\t\t\t       \r";

// UTF-8 text (a folder name of the system, a typed line) to be shown among
// the installer's code page 850 texts: each character that code page 850
// lacks, or each byte that is not UTF-8, shows as "?".
std::string shown_in_cp850(std::string_view utf8);

// A printf-style format and its arguments, as a string.
std::string format_message(const char* format, ...);

// Where key presses and typed answer lines come from.
class KeySource {
public:
    static constexpr int kEndOfInput = -1;

    virtual ~KeySource() = default;
    // Called while a key or a line is awaited, when the installer goes on in
    // the foreground after it was stopped.
    std::function<void()> on_continued;
    // Throws away key presses typed ahead of the question.
    virtual void discard_pending() = 0;
    // Waits for one key press and returns its code (0..255), or kEndOfInput.
    virtual int read_key() = 0;
    // Shows an answer key on the console itself, never on standard output.
    virtual void echo(char key) = 0;
    // Reads one answer line, line feed included, keeping at most `keep`
    // characters of it; the rest of a longer line is read and dropped. A last
    // line without a line feed comes back with one. Nothing at all: nullopt.
    virtual std::optional<std::string> read_line(std::size_t keep) = 0;
};

// Where the installer's texts go (standard output, or a test's buffer).
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view text) = 0;
    // Everything written so far reaches its destination.
    virtual void flush() = 0;
    // The width of the screen the texts are shown on; 0 when they go to a
    // file or a pipe, which get the installer's bytes exactly.
    virtual int columns() { return 0; }
    // Writes `question` again, on a line of its own, for a screen that may
    // have been written over; a file or a pipe gets nothing.
    virtual void show_again(std::string_view question) { (void)question; }
};

class Console {
public:
    // The keys call back into the console while it waits for them, and
    // only then: they may be closed before it or after it.
    Console(KeySource& keys, TextSink& out) : keys_(keys), out_(out) {
        keys_.on_continued = [this] { out_.show_again(question_.text()); };
    }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The dialogue language: English until the language question sets it.
    Language language = English;
    // Answer lines are typed as UTF-8 (on a terminal of a UTF-8 locale)
    // rather than as code page 850 bytes.
    bool typed_utf8 = false;

    // A formatted print of a fixed format.
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A formatted print of the text of `key` in the dialogue language. A
    // message reaches a file or pipe at once, with everything before it.
    template <typename... Args>
    void say(MsgKey key, Args... args) {
        write(format_message(msg(language, key), args...));
        out_.flush();
    }
    // A line for a screen only (see terminal_notes.h), in the dialogue
    // language; nothing when the texts go to a file or a pipe.
    template <typename... Args>
    void note(const MessagePair& pair, Args... args) {
        if (screen_columns() <= 0) return;
        write(format_message(pair.text[language], args...));
        out_.flush();
    }
    // Why a file could not be opened or read (errno `error`), in the
    // dialogue language where the system's words are not enough.
    std::string reason(int error) const;
    void write(std::string_view text) {
        question_.written(text);
        out_.write(text);
    }
    void flush() { out_.flush(); }
    // The screen's width, or 0 when the texts go to a file or a pipe.
    int screen_columns() { return out_.columns(); }

    // Throws away pending key presses, then waits for one and returns it.
    // The end of the answers ends the run.
    int wait_key();
    // A yes/no question already printed by the caller: shows the hint, reads
    // keys until one answers, returns 1, 0 or `default_answer` for Enter.
    int qyesno(int default_answer);
    // "\r%s\r" with status_line: the current line blank, the cursor at its start.
    void blank_line();
    // Asks for disk `disk`, waits for any key, and blanks the request again.
    // On a screen a line before the request names `looked_for`, the file
    // that was not found, with the folder it was looked for in, and says how
    // to stop: the user who started the installer in the wrong folder is
    // not left with an endless request.
    void disk_request(int disk, std::string_view looked_for = {});
    // One typed answer line (at most `keep` characters kept) in code page
    // 850; nullopt when a line typed as UTF-8 has a character that code page
    // 850 lacks. The end of the answers ends the run.
    std::optional<std::string> read_answer_line(std::size_t keep);

private:
    [[noreturn]] void end_of_input();

    KeySource& keys_;
    TextSink& out_;
    PendingQuestion question_;
};
