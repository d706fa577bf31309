// A subcommand's arguments as getopt_long wants them: argv[0] the command's
// name, then the arguments, each a writable string owned here. Parsing
// starts afresh (optind = 0) and getopt's own messages are silenced:
// each command words its usage errors itself.
#pragma once

#include <string>
#include <vector>

#include <getopt.h>

namespace kittool {

class GetoptArgs {
public:
    GetoptArgs(const std::string& command, const std::vector<std::string>& args) : storage_{command} {
        storage_.insert(storage_.end(), args.begin(), args.end());
        for (std::string& s : storage_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        optind = 0;
        opterr = 0;
    }
    int argc() const { return static_cast<int>(storage_.size()); }
    char** argv() { return pointers_.data(); }
    // The operands left once getopt_long has returned -1.
    // getopt_long moves the operands behind the options in argv.
    std::vector<std::string> operands() const {
        std::vector<std::string> out;
        for (int i = optind; i < argc(); ++i) out.emplace_back(pointers_[static_cast<std::size_t>(i)]);
        return out;
    }
    // The option getopt_long just refused, as typed.
    std::string refused() const {
        const int at = optind - 1;
        if (optopt != 0) return std::string("-") + static_cast<char>(optopt);
        return at >= 0 && at < argc() ? std::string(pointers_[static_cast<std::size_t>(at)]) : std::string("?");
    }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

}  // namespace kittool
