/*
 * Builds and recognises receipt file names: receipt_path joins the state directory, a cleaned
 * prefix and an ending taken from the destination's hash, while is_receipt_name only checks the
 * shape a directory scan needs.
 */
#include "kittool/receipt_name.h"

#include <cstdint>

#include "kit/sha256.h"

namespace kittool {

namespace {

constexpr std::string_view kSuffix = ".json";

// Every byte outside A-Z, a-z, 0-9, '-' and '_' becomes '_', so "my kit/1" gives "my_kit_1"; an
// empty prefix gives "_", so the name never starts with the ending.
std::string safe_prefix(const std::string& prefix) {
    std::string out;
    for (const char c : prefix) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out.empty() ? "_" : out;
}

}  // namespace

std::string receipt_name_ending(const std::string& destination) {
    Sha256 sha;
    sha.update(reinterpret_cast<const std::uint8_t*>(destination.data()), destination.size());
    return "-" + sha.hex().substr(0, 16) + std::string(kSuffix);
}

std::string receipt_path(const std::string& state_dir, const std::string& destination, const std::string& prefix) {
    std::string dir = state_dir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + safe_prefix(prefix) + receipt_name_ending(destination);
}

bool is_receipt_name(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.ends_with(kSuffix);
}

}  // namespace kittool
