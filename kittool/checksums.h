// The kit tool's side of the checksum manifest: the writer `kittool build`
// uses; the reading of it is the kit's own, shared with the installer.
#pragma once

#include <string>
#include <string_view>

#include "kit/checksum_manifest.h"

namespace kittool {

using ::ChecksumFile;
using ::ChecksumIndex;
using ::ChecksumLine;
using ::ChecksumManifest;
using ::installed_path;
using ::kChecksumName;
using ::kMaxManifestSize;
using ::kNotAChecksumLine;
using ::lines_of_files;
using ::parse_checksums;
using ::read_checksum_file;

// The manifest of a kit being built, line by line.
class ChecksumWriter {
public:
    void add(std::string_view package_path, std::string_view file_name, const std::string& digest);
    // Writes DIRECTORY/SHA256.SUM; false when it cannot, leaving no part of it.
    bool write(const std::string& directory) const;
    // The bytes the file will have.
    std::size_t size() const { return text_.size(); }

private:
    std::string text_;
};

}  // namespace kittool
