/*
 * Parses a SHA256.SUM file into a map from normalised path to the digests listed for it, in file
 * order. read_sum_manifest finds the file in any case and feeds add_line line by line, failing on
 * the first bad line with its number; find then looks a path up, also in its UTF-8 form.
 */
#include "kittool/sha256_sums.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kit/fs.h"
#include "kittool/error.h"
#include "kittool/extract_names.h"

namespace kittool {

namespace {

constexpr std::size_t kDigestLength = 64;

// sha256sum writes a name holding a backslash, a line feed or a carriage
// return with those escaped, and marks the line with a leading backslash.
std::string unescape(const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // A backslash followed by n or r gives a line feed or carriage return, any other following
        // character is kept as is, so two backslashes give one; a last lone backslash stays.
        if (name[i] == '\\' && i + 1 < name.size()) {
            ++i;
            out += name[i] == 'n' ? '\n' : name[i] == 'r' ? '\r' : name[i];
        } else {
            out += name[i];
        }
    }
    return out;
}

}  // namespace

bool SumManifest::add_line(const std::string& text) {
    std::string line = text;
    // A trailing carriage return is dropped, so CRLF files parse as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') return true;
    const bool escaped = !line.empty() && line[0] == '\\';
    if (escaped) line.erase(0, 1);
    // 64 digest characters, one space, a space or '*', and at least one name character: 67 bytes
    // at least.
    if (line.size() < kDigestLength + 3 || line[kDigestLength] != ' ' ||
        (line[kDigestLength + 1] != ' ' && line[kDigestLength + 1] != '*'))
        return false;
    std::string digest = line.substr(0, kDigestLength);
    for (char& c : digest) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::string name = line.substr(kDigestLength + 2);
    if (escaped) name = unescape(name);
    const std::optional<std::vector<std::string>> parts = path_parts(name);
    if (!parts || parts->empty()) return false;
    // Names are rebuilt from path_parts, so equal paths spelled differently share one entry;
    // repeats append, giving the occurrence index find uses.
    digests_[join_parts(*parts)].push_back(std::move(digest));
    return true;
}

std::optional<std::string> SumManifest::find(const std::string& path, std::size_t occurrence) const {
    auto it = digests_.find(path);
    // Falls back to the path's UTF-8 spelling when the direct spelling is not listed.
    if (it == digests_.end()) it = digests_.find(kit_name_to_utf8(path, false));
    if (it == digests_.end() || occurrence >= it->second.size()) return std::nullopt;
    return it->second[occurrence];
}

std::optional<SumManifest> read_sum_manifest(const std::string& kit_directory) {
    const std::string wanted = kit_directory + "/" + kSumsName;
    const std::string name = fsys::resolve_case(wanted);
    if (fsys::status_of(name) == fsys::NameStatus::absent) return std::nullopt;
    std::ifstream in(name, std::ios::binary);
    if (!in) throw KitToolError("cannot open " + name + ": " + std::strerror(errno));
    SumManifest manifest;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!manifest.add_line(line))
            throw KitToolError(name + ", line " + std::to_string(number) + ": not a line of sha256sum's form");
    }
    // End of file stops getline normally; only a real read error throws.
    if (in.bad()) throw KitToolError("cannot read " + name);
    return manifest;
}

}  // namespace kittool
