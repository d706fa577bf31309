// The reader of a kit's SHA256.SUM on arbitrary text: every line is taken
// for a checksum line or named as malformed (comments aside), every digest
// comes out as 64 lowercase hex digits, every path written back in the
// escaped form reads back the same, and the index hands out each line once,
// in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "kittool/checksums.h"

using fuzzcheck::expect;

namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The lines of the text and which of them are comments, as sha256sum -c
// counts them.
struct Lines {
    std::size_t count = 0;
    std::vector<bool> comment;  // by line number - 1
};

Lines lines_of(std::string_view text) {
    Lines lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.comment.push_back(text.front() == '#');
        ++lines.count;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// One entry in sha256sum's escaped form, which every path survives.
std::string escaped_line(const kittool::ChecksumLine& entry) {
    std::string line = "\\" + entry.digest + "  ";
    for (char c : entry.path) {
        if (c == '\\') line += "\\\\";
        else if (c == '\n') line += "\\n";
        else if (c == '\r') line += "\\r";
        else line += c;
    }
    return line + "\n";
}

void check_numbers(const kittool::ChecksumManifest& m, const Lines& lines) {
    std::vector<int> seen(lines.count + 1, 0);
    std::size_t previous = 0;
    for (const kittool::ChecksumLine& e : m.entries) {
        expect(e.line > previous && e.line <= lines.count, "entry line numbers out of order or range");
        previous = e.line;
        ++seen[e.line];
    }
    previous = 0;
    for (std::size_t n : m.malformed) {
        expect(n > previous && n <= lines.count, "malformed line numbers out of order or range");
        previous = n;
        ++seen[n];
    }
    for (std::size_t n = 1; n <= lines.count; ++n) {
        const int expected = lines.comment[n - 1] ? 0 : 1;
        expect(seen[n] == expected, "a line neither read nor named malformed, or taken twice");
    }
}

void check_index(const std::vector<kittool::ChecksumLine>& entries) {
    kittool::ChecksumIndex index(entries);
    expect(index.untaken().size() == entries.size(), "a fresh index does not hold every line");
    // Taken by each entry's own path, in manifest order: the index must give
    // back the entries themselves, in order.
    for (const kittool::ChecksumLine& e : entries) {
        const kittool::ChecksumLine* got = index.take(e.path);
        expect(got == &e, "the index gave another line for a path");
    }
    expect(index.take(entries.empty() ? std::string() : entries.front().path) == nullptr, "a line was given twice");
    expect(index.untaken().empty(), "lines left after every one was taken");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kittool::ChecksumManifest m = kittool::parse_checksums(text);
    check_numbers(m, lines_of(text));
    for (const kittool::ChecksumLine& e : m.entries) {
        expect(e.digest.size() == 64, "a digest of other than 64 digits");
        for (char c : e.digest) expect(is_lower_hex(c), "a digest not in lowercase hex");
        const kittool::ChecksumManifest again = kittool::parse_checksums(escaped_line(e));
        expect(again.malformed.empty() && again.entries.size() == 1, "an escaped line did not read back");
        expect(again.entries[0].digest == e.digest && again.entries[0].path == e.path,
               "an escaped line read back otherwise");
    }
    check_index(m.entries);
    return 0;
}
