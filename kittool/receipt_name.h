// A receipt's file name: one per installation (a destination and a kit
// prefix), PREFIX-HASH.json, HASH the first 16 hex digits of the SHA-256 of
// the destination's absolute name. Other names in the state directory are
// not receipts: our own temporary and kept-back files begin with a dot.
#pragma once

#include <string>
#include <string_view>

namespace kittool {

// "-HASH.json": how the name of every receipt of an installation in the
// destination (an absolute name) ends.
std::string receipt_name_ending(const std::string& destination);

// The receipt's file name in `state_dir`.
std::string receipt_path(const std::string& state_dir, const std::string& destination, const std::string& prefix);

// True when `name` (in the state directory) may be a receipt.
bool is_receipt_name(std::string_view name);

}  // namespace kittool
