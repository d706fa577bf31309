/*
 * Maps catalog files to the paths they get below the destination and reads a sha256sum-style
 * manifest into numbered entries. ChecksumIndex then hands out each entry once by path, in
 * manifest order. read_checksum_file loads and parses the manifest; lines_of_files walks the
 * catalog and takes one entry per file from the index, and untaken() afterwards lists the entries
 * that no file claimed.
 */
#include "kit/checksum_manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/codepage.h"
#include "kit/fs.h"

// Separators are stripped as fsys::is_separator judges them. For example, package "APPS" and file
// "BIN\W.EXE" give "APPS/BIN/W.EXE", and an empty package path gives just the file name, with no
// leading "/".
std::string installed_path(std::string_view package_path, std::string_view file_name) {
    while (!package_path.empty() && fsys::is_separator(package_path.front())) package_path.remove_prefix(1);
    while (!package_path.empty() && fsys::is_separator(package_path.back())) package_path.remove_suffix(1);
    std::string path(package_path);
    if (!path.empty()) path += '/';
    path += file_name;
    for (char& c : path)
        if (c == '\\') c = '/';
    return cp850_to_utf8(path);
}

std::string installed_path(const Catalog& catalog, const FileRecord& file) {
    // file.package must already be a valid index into packages; nothing here checks it.
    return installed_path(catalog.packages[static_cast<std::size_t>(file.package)].path, file.name);
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// One line without its line end; false when it is no checksum line.
bool parse_line(std::string_view line, ChecksumLine& entry) {
    // A leading "\" marks a line whose path holds escapes; an unescaped line keeps its backslashes
    // literally.
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    // The shortest accepted line is 64 digits, the two separator characters and a one-character
    // path.
    if (line.size() < kSha256HexLength + 3) return false;
    for (std::size_t i = 0; i < kSha256HexLength; ++i) {
        if (!is_hex(line[i])) return false;
        entry.digest += lower(line[i]);
    }
    if (line[kSha256HexLength] != ' ' || (line[kSha256HexLength + 1] != ' ' && line[kSha256HexLength + 1] != '*'))
        return false;
    const std::string_view path = line.substr(kSha256HexLength + 2);
    if (!escaped) {
        entry.path = path;
        return true;
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '\\') {
            entry.path += path[i];
            continue;
        }
        // A lone "\" at the end of the path, or any escape other than "\\", "\n" or "\r", refuses
        // the whole line.
        if (++i == path.size()) return false;
        switch (path[i]) {
            case '\\': entry.path += '\\'; break;
            case 'n': entry.path += '\n'; break;
            case 'r': entry.path += '\r'; break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

ChecksumManifest parse_checksums(std::string_view text) {
    ChecksumManifest manifest;
    std::size_t number = 0;
    while (!text.empty()) {
        // Every line is counted, "#" lines and malformed ones included, so the numbers match the
        // file's own line numbers from 1. An empty line in the middle is reported as malformed.
        ++number;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The CR is dropped before the "#" test and the parse, so CR LF and LF files read alike.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty() && line.front() == '#') continue;
        ChecksumLine entry;
        entry.line = number;
        if (parse_line(line, entry)) manifest.entries.push_back(std::move(entry));
        else manifest.malformed.push_back(number);
    }
    return manifest;
}

// Keeps a reference to entries, so the vector must outlive the index and stay unchanged while the
// pointers that take() returns are used.
ChecksumIndex::ChecksumIndex(const std::vector<ChecksumLine>& entries) : entries_(entries) {
    for (std::size_t i = 0; i < entries.size(); ++i) waiting_[entries[i].path].push_back(i);
}

const ChecksumLine* ChecksumIndex::take(const std::string& path) {
    const auto it = waiting_.find(path);
    if (it == waiting_.end() || it->second.empty()) return nullptr;
    // The front of the deque is the earliest untaken line, so duplicate paths are matched to files
    // in order: the second file with a path gets the second line with it.
    const std::size_t i = it->second.front();
    it->second.pop_front();
    return &entries_[i];
}

std::vector<const ChecksumLine*> ChecksumIndex::untaken() const {
    std::vector<std::size_t> left;
    for (const auto& [path, indexes] : waiting_) left.insert(left.end(), indexes.begin(), indexes.end());
    // Gathering per path scrambles the order, and sorting the indexes restores manifest order.
    std::sort(left.begin(), left.end());
    std::vector<const ChecksumLine*> lines;
    for (std::size_t i : left) lines.push_back(&entries_[i]);
    return lines;
}

ChecksumFile read_checksum_file(const std::string& kit_directory) {
    ChecksumFile m;
    fsys::InputFile in;
    // Only a regular file: a FIFO would hold the run until a writer came.
    if (!in.open_document(kit_directory + "/" + kChecksumName)) {
        // A missing manifest is not an error: present stays false.
        if (errno == ENOENT) return m;
        m.present = true;
        m.unreadable = fsys::document_refusal(errno);
        return m;
    }
    m.present = true;
    std::string text;
    std::uint8_t buffer[16384];
    for (long n; (n = in.read(buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            m.unreadable = std::strerror(errno);
            return m;
        }
        text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        // The size is checked after each append, so the read stops at the first buffer that pushes
        // the text past kMaxManifestSize.
        if (text.size() > kMaxManifestSize) {
            m.unreadable = "it holds more than " + std::to_string(kMaxManifestSize) + " bytes, far more than a kit's";
            return m;
        }
    }
    m.manifest = parse_checksums(text);
    return m;
}

std::vector<const ChecksumLine*> lines_of_files(const Catalog& catalog, ChecksumIndex& index) {
    std::vector<const ChecksumLine*> lines;
    // Calling this consumes lines from the index, so calling untaken() afterwards gives the lines
    // no catalog file claimed.
    for (const FileRecord& file : catalog.files) lines.push_back(index.take(installed_path(catalog, file)));
    return lines;
}

