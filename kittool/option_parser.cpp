#include "kittool/option_parser.h"

#include <iostream>

namespace kittool {

void report_usage_error(std::string_view command, std::string_view why) {
    // After whatever the command has written already.
    std::cout.flush();
    std::cerr << "kittool " << command << ": " << why << "\n"
              << "try 'kittool " << command << " --help'\n";
}

OptionParser::OptionParser(std::string_view command, const std::vector<std::string>& args,
                           std::string_view short_options, const option* long_options)
    : command_(command), long_options_(long_options) {
    words_.push_back("kittool " + command_);
    words_.insert(words_.end(), args.begin(), args.end());
    for (std::string& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    // "-": operands come back in order as options of their own, whatever
    // POSIXLY_CORRECT says, so the words are read as they stand; ":": a
    // missing value is told apart from an unknown option.
    short_options_ = "-:" + std::string(short_options);
    // 0, not 1: getopt_long starts afresh, forgetting any earlier command
    // line; its own messages are not wanted, ours say the same per command.
    optind = 0;
    opterr = 0;
}

void OptionParser::name_value(std::string word, std::string what) {
    value_names_.emplace_back(std::move(word), std::move(what));
}

void OptionParser::usage_error(std::string_view why) const { report_usage_error(command_, why); }

int OptionParser::fail(std::string_view why) const {
    usage_error(why);
    return kError;
}

std::string OptionParser::long_names_beginning(std::string_view written) const {
    if (written.rfind("--", 0) != 0) return "";
    const std::string_view stem = written.substr(2, written.find('=') - 2);
    std::string names;
    int count = 0;
    for (const option* o = long_options_; o->name != nullptr; ++o) {
        if (std::string_view(o->name).rfind(stem, 0) != 0) continue;
        names += (count++ == 0 ? "--" : ", --") + std::string(o->name);
    }
    return count > 1 ? names : "";
}

bool OptionParser::is_long_option_value(int code) const {
    for (const option* o = long_options_; o->name != nullptr; ++o)
        if (o->val == code) return true;
    return false;
}

int OptionParser::next() {
    const int argc = static_cast<int>(argv_.size()) - 1;
    if (options_ended_) {
        if (optind >= argc) return kEnd;
        value_ = argv_[static_cast<std::size_t>(optind++)];
        return kOperand;
    }
    int index = -1;
    optarg = nullptr;
    const int code = getopt_long(argc, argv_.data(), short_options_.c_str(), long_options_, &index);
    // The word of the option just read; getopt_long has stepped past it,
    // and past its value when that was the next word.
    const auto word = [&](int back) { return std::string(argv_[static_cast<std::size_t>(optind - back)]); };
    switch (code) {
        case -1:
            // The end, or "--" with operands after it.
            options_ended_ = true;
            return next();
        case kOperand:
            value_ = optarg;
            return kOperand;
        case ':': {
            // Only a word of its own lacks its value: the last one.
            const std::string written =
                word(1).rfind("--", 0) == 0 ? word(1) : std::string("-") + static_cast<char>(optopt);
            for (const auto& [w, what] : value_names_)
                if (w == written) return fail(written + " needs " + what);
            return fail(written + " needs a value");
        }
        case '?': {
            // An unknown long option leaves optopt 0; a long option given a
            // value it does not take leaves its own code; an unknown letter,
            // itself.
            if (optopt == 0) {
                const std::string written = word(1);
                const std::string candidates = long_names_beginning(written);
                if (!candidates.empty())
                    return fail("option " + written.substr(0, written.find('=')) + " is ambiguous: " + candidates);
                return fail("unknown option " + written);
            }
            if (is_long_option_value(optopt) && word(1).rfind("--", 0) == 0) {
                const std::string written = word(1);
                return fail(written.substr(0, written.find('=')) + " takes no value");
            }
            return fail(std::string("unknown option -") + static_cast<char>(optopt));
        }
        default:
            break;
    }
    value_ = optarg != nullptr ? optarg : "";
    return code;
}

}  // namespace kittool
