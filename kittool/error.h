// The errors of the kit tool: a message for the user, who gets it on the
// standard error stream with a non-zero status.
#pragma once

#include <stdexcept>
#include <string>

namespace kittool {

class KitToolError : public std::runtime_error {
public:
    explicit KitToolError(const std::string& message) : std::runtime_error(message) {}
};

// A command line that asks for something the kit does not have: a usage
// error, found only once the kit has been read.
class KitUsageError : public KitToolError {
public:
    explicit KitUsageError(const std::string& message) : KitToolError(message) {}
};

}  // namespace kittool
