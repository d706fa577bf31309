// The question on screen that waits for its answer, kept so that it can be
// written again after the installer was stopped (Ctrl-Z) and brought back:
// the shell has written over the screen meanwhile.
#pragma once

#include <string>
#include <string_view>

// Fed every text the console writes, in code page 850, and told when an
// answer has been taken. What it holds is the question in the installer's
// own bytes: the lines written since the last answer, from after the last
// blank line (which ends whatever came before it: the banner, a package
// table) and at most kMaxLines of them, the unfinished line included.
class PendingQuestion {
public:
    static constexpr std::size_t kMaxLines = 4;

    void written(std::string_view text);
    void answered() { text_.clear(); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};
