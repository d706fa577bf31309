// The command line of the kit tool's commands as getopt_long reads it: the
// words in order, and every usage error in the command's own words.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kittool/option_parser.h"

namespace {

using kittool::OptionParser;

// The codes of the long-only options start at 256, past any value a short option letter can have,
// so `next()` can return them beside the letters without a clash.
enum : int { kLongOnly = 256, kLongOnlyValue };

// `getopt_long` needs the all-zero entry to find the table's end. `--long-value-too` returns the
// short letter `z`, and three entries begin with `--long`, so the ambiguous cases and the "one
// option alone" cases both come from this table.
constexpr option kLongOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"all", no_argument, nullptr, 'a'},
    {"long-only", no_argument, nullptr, kLongOnly},
    {"long-value", required_argument, nullptr, kLongOnlyValue},
    {"long-value-too", no_argument, nullptr, 'z'},
    {nullptr, 0, nullptr, 0},
};

struct Read {
    std::string events;  // "o=VALUE a op=OPERAND ...", what next() gave
    std::string error;   // what went to the standard error stream
};

// Runs one parser over `args` and records each code `next()` returns. It stops at the first error,
// so `events` holds only what came before it. Naming `-o`'s value "a folder" changes the short
// form's message ("-o needs a folder"), while `--output` keeps "needs a value".
Read read(const std::vector<std::string>& args) {
    OptionParser parser("demo", args, "o:az", kLongOptions);
    parser.name_value("-o", "a folder");
    Read r;
    testing::internal::CaptureStderr();
    // `kEnd` ends the loop. `kError` also ends it, after the error has been written to the
    // captured stream.
    for (int code; (code = parser.next()) != OptionParser::kEnd;) {
        if (!r.events.empty()) r.events += ' ';
        if (code == OptionParser::kError) {
            r.events += "error";
            break;
        }
        // `a` and `z` have no case of their own: they fall to the last branch and are shown as
        // their letter.
        if (code == OptionParser::kOperand) r.events += "op=" + parser.value();
        else if (code == 'o') r.events += "o=" + parser.value();
        else if (code == kLongOnlyValue) r.events += "lv=" + parser.value();
        else if (code == kLongOnly) r.events += "lo";
        else r.events += static_cast<char>(code);
    }
    // This is taken once per call and pairs with the `CaptureStderr` above. An empty string means
    // `next()` wrote nothing.
    r.error = testing::internal::GetCapturedStderr();
    return r;
}

// The two lines every usage error is expected to print: the reason in the command's words, then a
// pointer to its help.
std::string usage(const std::string& why) { return "kittool demo: " + why + "\ntry 'kittool demo --help'\n"; }

TEST(OptionParser, WordsAreReadInOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string events;
    };
    // For example, `-aoDIR` gives `a` and then `o`, which takes the rest of the word as `DIR`. In
    // `-o -a`, `-a` is taken as `o`'s value because `o:` requires one. After the first `--`, every
    // word, a second `--` included, is an operand.
    const Case cases[] = {
        {{}, ""},
        {{"x", "-a", "y"}, "op=x a op=y"},
        {{"-aoDIR", "x"}, "a o=DIR op=x"},
        {{"-o", "-a", "x"}, "o=-a op=x"},
        {{"--output", "--all"}, "o=--all"},
        {{"--output=", "x"}, "o= op=x"},
        {{"--output=a=b"}, "o=a=b"},
        {{"-", "", "x"}, "op=- op= op=x"},
        {{"-a", "--", "-a", "--", "--all"}, "a op=-a op=-- op=--all"},
        {{"--long-only", "--long-value", "-x"}, "lo lv=-x"},
        {{"--long-value-too"}, "z"},
        // Any beginning that names one option alone, as getopt_long reads it.
        {{"--out", "d", "--al"}, "o=d a"},
        {{"--out=d"}, "o=d"},
        {{"--long-o"}, "lo"},
        {{"--long-value", "v"}, "lv=v"},
    };
    for (const Case& c : cases) {
        const Read r = read(c.args);
        EXPECT_EQ(r.events, c.events) << testing::PrintToString(c.args);
        EXPECT_EQ(r.error, "") << testing::PrintToString(c.args);
    }
}

TEST(OptionParser, UsageErrorsInTheCommandsWords) {
    struct Case {
        std::vector<std::string> args;
        std::string events;  // up to the error
        std::string why;
    };
    // `-aqa` stops at `q`: the second `a` is never returned, because `read` breaks on the first
    // error.
    const Case cases[] = {
        {{"x", "-q"}, "op=x error", "unknown option -q"},
        {{"-aqa"}, "a error", "unknown option -q"},
        {{"--output", "d", "-aq", "x"}, "o=d a error", "unknown option -q"},
        {{"--bogus", "x"}, "error", "unknown option --bogus"},
        {{"--bogus=1"}, "error", "unknown option --bogus=1"},
        // A beginning shared by several options is not guessed at.
        {{"--long"}, "error", "option --long is ambiguous: --long-only, --long-value, --long-value-too"},
        {{"--long=1"}, "error", "option --long is ambiguous: --long-only, --long-value, --long-value-too"},
        {{"--all=1"}, "error", "--all takes no value"},
        {{"--long-only=1"}, "error", "--long-only takes no value"},
        {{"x", "-o"}, "op=x error", "-o needs a folder"},
        {{"-ao"}, "a error", "-o needs a folder"},
        {{"--output"}, "error", "--output needs a value"},
        {{"--long-value"}, "error", "--long-value needs a value"},
    };
    for (const Case& c : cases) {
        const Read r = read(c.args);
        EXPECT_EQ(r.events, c.events) << testing::PrintToString(c.args);
        EXPECT_EQ(r.error, usage(c.why)) << testing::PrintToString(c.args);
    }
}

// `getopt_long` keeps its place inside a word in global state. A second parser must start at its
// own first word rather than at the second `a` left by `first`.
TEST(OptionParser, EachCommandLineIsReadAfresh) {
    // A parser left in the middle of a word, then one of its own.
    OptionParser first("demo", {"-aa", "x"}, "o:az", kLongOptions);
    EXPECT_EQ(first.next(), 'a');
    EXPECT_EQ(read({"-o", "d", "y"}).events, "o=d op=y");
}

// With `POSIXLY_CORRECT` set, `getopt_long` would stop at the first operand. The expected events
// show `-a` still read as an option between the operands.
TEST(OptionParser, OperandsStayInPlaceWhateverTheEnvironmentSays) {
    ::setenv("POSIXLY_CORRECT", "1", 1);
    const Read r = read({"x", "-a", "y"});
    ::unsetenv("POSIXLY_CORRECT");
    EXPECT_EQ(r.events, "op=x a op=y");
}

}  // namespace
