#include "installer/console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/trace.h"
#include "installer/terminal_notes.h"
#include "kit/codepage.h"

namespace {

std::string vformat(const char* format, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return {};
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        return std::string(small, static_cast<std::size_t>(n));
    }
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    va_end(again);
    return std::string(big.data(), static_cast<std::size_t>(n));
}

// The line before a disk request on a screen; not a message of the
// catalogue, whose texts stay those of the original program.
constexpr MessagePair kLookedFor = {{
    "Looked for %s in %s - Ctrl-C stops the installer.\n",
    "Fichier %s cherch\x82 dans %s - Ctrl-C arr\x88te l'installation.\n",
}};

// The folder (absolute, as the system names it) and the file a name that is
// opened relative to the current folder stands for.
std::pair<std::string, std::string> looked_for_in(std::string_view name) {
    std::string where(name);
    for (char& c : where)
        if (c == '\\') c = '/';
    if (where.front() != '/') {
        std::vector<char> cwd(4096);
        const std::string here = ::getcwd(cwd.data(), cwd.size()) != nullptr ? cwd.data() : ".";
        where = (here == "/" ? "" : here) + "/" + where;
    }
    const std::size_t slash = where.rfind('/');
    return {slash == 0 ? "/" : where.substr(0, slash), where.substr(slash + 1)};
}

// The length of a UTF-8 sequence that a byte starts, 1 for any other byte.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The bytes at the end of a line that was cut inside a character.
std::size_t incomplete_tail(std::string_view line) {
    for (std::size_t back = 1; back <= 3 && back <= line.size(); ++back) {
        const auto byte = static_cast<unsigned char>(line[line.size() - back]);
        if ((byte & 0xC0) != 0x80) return sequence_length(byte) > back ? back : 0;
    }
    return 0;
}

}  // namespace

std::string shown_in_cp850(std::string_view utf8) {
    std::string shown;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t n = std::min(sequence_length(static_cast<unsigned char>(utf8[pos])), utf8.size() - pos);
        const std::string_view one = utf8.substr(pos, n);
        const std::optional<std::string> c = utf8_to_cp850(one);
        if (c) {
            shown += *c;
        } else {
            shown += '?';
            // A whole character goes as one "?"; a stray byte alone.
            const bool whole = n > 1 && std::all_of(one.begin() + 1, one.end(), [](char b) {
                return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
            });
            if (!whole) n = 1;
        }
        pos += n;
    }
    return shown;
}

std::string format_message(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

void Console::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    write(vformat(format, args));
    va_end(args);
}


int Console::wait_key() {
    // Every question is on screen before the key is waited for.
    out_.flush();
    keys_.discard_pending();
    int key = keys_.read_key();
    if (key == KeySource::kEndOfInput) end_of_input();
    question_.answered();
    return key;
}

int Console::qyesno(int default_answer) {
    TraceScope scope("qyesno");
    char hint = default_answer != 0 ? (language == English ? 'Y' : 'O') : 'N';
    print("[%c] ? ", hint);
    for (;;) {
        int key = wait_key();
        switch (key) {
            case '\r':
            case '\n':
                return default_answer;
            case 'N':
            case 'n':
                keys_.echo(static_cast<char>(key));
                return 0;
            case 'Y':
            case 'y':
            case 'O':
            case 'o':
                keys_.echo(static_cast<char>(key));
                return 1;
            default:
                // Neither the question nor the hint is shown again, and the
                // refused key is not echoed.
                say(MSG_ENTER_YES_NO);
                break;
        }
    }
}

std::string Console::reason(int error) const {
    if (error == EISDIR) return kReasonDirectory.text[language];
    if (error == ENODEV) return kReasonNotAFile.text[language];
    return std::strerror(error);
}

void Console::blank_line() { print("\r%s\r", status_line); }

void Console::disk_request(int disk, std::string_view looked_for) {
    if (!looked_for.empty() && screen_columns() > 0) {
        const auto [folder, file] = looked_for_in(looked_for);
        blank_line();
        print(kLookedFor.text[language], file.c_str(), shown_in_cp850(folder).c_str());
    }
    say(MSG_INSERT_DISK, status_line, disk);
    wait_key();
    blank_line();
}

std::optional<std::string> Console::read_answer_line(std::size_t keep) {
    out_.flush();
    if (!typed_utf8) {
        std::optional<std::string> line = keys_.read_line(keep);
        if (!line) end_of_input();
        question_.answered();
        return line;
    }
    // Room for `keep` characters of up to four bytes each; the limit counts
    // characters, so it is applied once the line is in code page 850.
    std::optional<std::string> line = keys_.read_line(keep * 4);
    if (!line) end_of_input();
    question_.answered();
    if (line->back() != '\n') line->resize(line->size() - incomplete_tail(*line));
    std::optional<std::string> text = utf8_to_cp850(*line);
    if (text && text->size() > keep) text->resize(keep);
    return text;
}
