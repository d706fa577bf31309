#include "installer/pending_question.h"

#include <algorithm>

namespace {

// A line with nothing visible on it.
bool blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

// The status display rewrites one line in place for every file: of a long
// unfinished line only what follows its last carriage return still shows,
// give or take a tail that the blanking of the next message removes anyway.
constexpr std::size_t kLongLine = 1024;

}  // namespace

void PendingQuestion::written(std::string_view text) {
    for (char c : text) {
        text_ += c;
        if (c != '\n') continue;
        const std::size_t end = text_.size() - 1;
        const std::size_t before = end == 0 ? std::string::npos : text_.rfind('\n', end - 1);
        const std::size_t line_start = before == std::string::npos ? 0 : before + 1;
        if (blank(std::string_view(text_).substr(line_start, end - line_start))) {
            text_.clear();
            continue;
        }
        if (static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n')) >= kMaxLines) text_.erase(0, text_.find('\n') + 1);
    }
    const std::size_t last_feed = text_.rfind('\n');
    const std::size_t line_start = last_feed == std::string::npos ? 0 : last_feed + 1;
    if (text_.size() - line_start > kLongLine) {
        const std::size_t last_return = text_.rfind('\r');
        if (last_return != std::string::npos && last_return >= line_start) text_.erase(line_start, last_return - line_start);
    }
}
