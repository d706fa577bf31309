// The command line of one kittool command, read with getopt_long, and the
// one way a command reports a usage error.
#pragma once

#include <getopt.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kittool {

// The exit status of a usage error.
inline constexpr int kUsageStatus = 2;

// "kittool COMMAND: why" and where the help is, on the standard error
// stream.
void report_usage_error(std::string_view command, std::string_view why);

// The options and operands of `kittool COMMAND`, in the order given: "--"
// ends the options, an option's value may begin with "-", "-" alone is an
// operand, and a long option may be shortened to any beginning that no other
// long option shares, as with every getopt_long program ("--dry" for
// "--dry-run"); a shared beginning is refused, naming the options it could
// be. Every usage error of the options themselves is reported
// here, in the command's words. getopt_long keeps its state in the process,
// so one parser reads at a time.
class OptionParser {
public:
    static constexpr int kEnd = -1;
    static constexpr int kOperand = 1;    // value() is the operand
    static constexpr int kError = '?';    // reported already

    // `short_options` as getopt's, without its leading flags; the long
    // options end with an all-zero entry. An option that has both forms
    // has the short letter as its value; one that is long only needs a
    // value above 255.
    OptionParser(std::string_view command, const std::vector<std::string>& args, std::string_view short_options,
                 const option* long_options);

    // A missing value of the option written as `word` ("-p", "--output") is
    // reported as "WORD needs WHAT" instead of "WORD needs a value".
    void name_value(std::string word, std::string what);

    // The next option (its value in value()), operand, the end, or an error.
    int next();
    const std::string& value() const { return value_; }

    // Reports a usage error of the arguments read.
    void usage_error(std::string_view why) const;

private:
    int fail(std::string_view why) const;
    bool is_long_option_value(int code) const;
    // "--a, --b" when the long option written could be more than one.
    std::string long_names_beginning(std::string_view written) const;

    std::string command_;
    std::vector<std::string> words_;     // "kittool COMMAND", then the arguments
    std::vector<char*> argv_;            // into words_, for getopt_long
    std::string short_options_;
    const option* long_options_;
    std::vector<std::pair<std::string, std::string>> value_names_;
    bool options_ended_ = false;         // getopt_long is done: the rest are operands
    std::string value_;
};

}  // namespace kittool
