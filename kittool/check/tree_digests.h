// The SHA-256 of many files read whole, on both cores: the digest thread
// takes them in order while the calling thread takes them from the end.
// For `kittool check`, which reads every byte of an installed tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/beneath.h"

namespace kittool {

struct FileToHash {
    std::string path;
    std::int64_t size = 0;  // as the file was found: the bytes hashed
    // When given, the file is reached from the tree's root, as `relative`,
    // never through a link the tree does not know.
    const fsys::Beneath* tree = nullptr;
    std::string relative;
};

struct HashResult {
    std::optional<std::string> digest;  // nothing when the file could not be read
    std::string why;
};

std::vector<HashResult> hash_files(const std::vector<FileToHash>& files);

}  // namespace kittool
