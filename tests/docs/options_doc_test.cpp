// The manual pages are the reference for every option: each option a
// command's --help shows is described in its manual page (a tagged
// paragraph of the command's options), each option described there is in
// --help, and the synopsis names none that is not described.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

using namespace testing_support;

namespace {

using Options = std::set<std::string>;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The options a text names: words that begin with "-" or "--" and a letter,
// at the start of a word ("./-x" and "x-y" are no options).
Options options_in(const std::string& text) {
    static const std::regex option(R"((^|[\s\[(|,'"])(--?[A-Za-z][A-Za-z0-9-]*))");
    Options found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) found.insert((*it)[2]);
    return found;
}

// Manual page source as plain words: "\-" is "-", font changes are dropped.
std::string plain(const std::string& troff) {
    std::string text = std::regex_replace(troff, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    // .BR and .IR alternate fonts between arguments written in quotes or
    // apart: "\-o" "dir" reads as two words either way.
    return std::regex_replace(text, std::regex("\""), " ");
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the section that starts with the line `heading` (".SH
// OPTIONS", ".SS build"), up to the next heading of that level or above.
std::vector<std::string> section(const std::vector<std::string>& page, const std::string& heading) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : page) {
        if (inside && (line.rfind(".SH", 0) == 0 || (heading.rfind(".SS", 0) == 0 && line.rfind(".SS", 0) == 0))) break;
        if (inside) lines.push_back(line);
        if (line == heading) inside = true;
    }
    return lines;
}

// The options of the tags of a section's tagged paragraphs (.TP).
Options described(const std::vector<std::string>& lines) {
    Options found;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP")
            for (const std::string& o : options_in(plain(lines[i + 1]))) found.insert(o);
    return found;
}

// The options of the synopsis line (up to .br) that begins with `start`.
Options in_synopsis(const std::vector<std::string>& page, const std::string& start) {
    Options found;
    bool inside = false;
    for (const std::string& line : section(page, ".SH SYNOPSIS")) {
        if (line == ".br") inside = false;
        if (line == start) inside = true;
        else if (inside)
            for (const std::string& o : options_in(plain(line))) found.insert(o);
    }
    return found;
}

std::string listed(const Options& options) {
    std::string text;
    for (const std::string& o : options) text += " " + o;
    return text.empty() ? " (none)" : text;
}

TEST(ManualPages, DescribeEveryOptionOfEveryHelpAndNoOther) {
    struct Command {
        std::vector<std::string> help;  // the command line that shows --help
        std::string page;               // the manual page
        std::string heading;            // its section with the command's options
        std::string synopsis;           // the line that starts its synopsis
    };
    const std::string kittool = "kittool.1";
    const Command commands[] = {
        {{INSTALL_BIN, "--help"}, "velk-install.1", ".SH OPTIONS", ".B /usr/libexec/velk/install"},
        {{TALLYFILE_BIN, "--help"}, "tallyfile.1", ".SH OPTIONS", ".B tallyfile"},
        {{KITTOOL_BIN, "--help"}, kittool, ".SH OPTIONS", ".B kittool"},
        {{KITTOOL_BIN, "build", "--help"}, kittool, ".SS build", ".B kittool build"},
        {{KITTOOL_BIN, "list", "--help"}, kittool, ".SS list", ".B kittool list"},
        {{KITTOOL_BIN, "verify", "--help"}, kittool, ".SS verify", ".B kittool verify"},
        {{KITTOOL_BIN, "extract", "--help"}, kittool, ".SS extract", ".B kittool extract"},
        {{KITTOOL_BIN, "installed", "--help"}, kittool, ".SS installed", ".B kittool installed"},
        {{KITTOOL_BIN, "check", "--help"}, kittool, ".SS check", ".B kittool check"},
        {{KITTOOL_BIN, "remove", "--help"}, kittool, ".SS remove", ".B kittool remove"},
    };
    for (const Command& c : commands) {
        std::string name;
        for (const std::string& word : c.help) name += (name.empty() ? "" : " ") + word.substr(word.rfind('/') + 1);
        SCOPED_TRACE(name);
        const RunResult r = run(c.help, "");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> page = lines_of(read_text(std::string(MAN_DIR) + "/" + c.page));
        const Options help = options_in(r.out);
        const Options manual = described(section(page, c.heading));
        Options only_in_help, only_in_manual, only_in_synopsis;
        for (const std::string& o : help)
            if (manual.count(o) == 0) only_in_help.insert(o);
        for (const std::string& o : manual)
            if (help.count(o) == 0) only_in_manual.insert(o);
        for (const std::string& o : in_synopsis(page, c.synopsis))
            if (manual.count(o) == 0) only_in_synopsis.insert(o);
        EXPECT_FALSE(help.empty());
        EXPECT_TRUE(only_in_help.empty()) << "in --help, not described in " << c.page << " under " << c.heading << ":"
                                          << listed(only_in_help);
        EXPECT_TRUE(only_in_manual.empty()) << "described in " << c.page << " under " << c.heading
                                            << ", not in --help:" << listed(only_in_manual);
        EXPECT_TRUE(only_in_synopsis.empty()) << "in the synopsis of " << c.page << ", not described:"
                                              << listed(only_in_synopsis);
    }
}

}  // namespace
