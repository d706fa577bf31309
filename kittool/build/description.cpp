/*
 * Reads a kit description line by line into a KitPlan. read() drops a trailing CR, skips blank and
 * "#" lines, and splits each remaining line into a keyword and a trimmed rest, keeping the rest's
 * byte offset so errors can report a column. take() then dispatches on the keyword: header
 * keywords are accepted once each, tracked in seen_, and "package" opens a package that later
 * "file" and "tree" lines fill. Every name is converted from UTF-8 to code page 850 and checked
 * before it is stored. Any problem throws KitToolError naming the file and line, and where known
 * the column.
 */
#include "kittool/build/description.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>

#include "kit/codepage.h"
#include "kittool/error.h"
#include "kittool/build/names.h"

namespace fs = std::filesystem;

namespace kittool {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && is_blank(text[a])) ++a;
    while (b > a && is_blank(text[b - 1])) --b;
    return std::string(text.substr(a, b - a));
}

// A blank-separated field of a statement and the byte offset in its line
// where it begins.
struct Field {
    std::string text;
    std::size_t at;
};

// `at` is the offset of `text` within the line, so each field's offset is a line offset: "a  bc"
// at 5 gives {"a",5} and {"bc",8}. Empty or all-blank text gives no fields.
std::vector<Field> fields_of(std::string_view text, std::size_t at) {
    std::vector<Field> fields;
    std::size_t pos = 0;
    for (;;) {
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos == text.size()) return fields;
        const std::size_t start = pos;
        while (pos < text.size() && !is_blank(text[pos])) ++pos;
        fields.push_back({std::string(text.substr(start, pos - start)), at + start});
    }
}

// The character column (from 1) of byte `at` of a UTF-8 line.
std::size_t column_of(std::string_view line, std::size_t at) {
    // Counts the bytes before `at` that are not UTF-8 continuation bytes (10xxxxxx), so a
    // multi-byte character adds one column: in "é x", the x at byte 3 is column 3.
    std::size_t column = 1;
    for (std::size_t i = 0; i < at && i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++column;
    return column;
}

// "U+20AC (€)": a character named by its number and shown as itself.
std::string named_character(char32_t c, std::string_view as_written) {
    char number[16];
    // %04X pads to at least four hex digits; a larger code point prints in full, such as U+1F600.
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(c));
    return std::string(number) + " (" + std::string(as_written) + ")";
}

// Carries the option and the caller's left-out list unchanged through the recursion.
struct Walk {
    bool include_hidden;
    std::vector<std::string>& left_out;
};

void walk(const fs::path& directory, const std::string& relative, std::vector<std::string>& out, Walk& how) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // The error_code overloads turn a failed read into a KitToolError rather than a
    // filesystem_error; entries are collected first so they can be sorted.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw KitToolError("cannot read directory " + directory.string() + ": " + ec.message());
    // Sorting by name fixes the order whatever order the directory yields, and a subdirectory's
    // files come at its name's place: with entries "b.txt" and directory "a" holding "x", the
    // result is "a/x", then "b.txt".
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string leaf = entry.path().filename().string();
        const std::string name = relative + leaf;
        // A version-control folder or an editor's backup is rarely meant
        // for the kit.
        if (!how.include_hidden && leaf.front() == '.') {
            // A hidden directory is recorded once and not walked.
            how.left_out.push_back(entry.path().string());
            continue;
        }
        // symlink_status does not follow links, so a link to a directory is not recursed into;
        // entry.status() below does follow them, so a link to a regular file is taken as a file.
        const fs::file_status link = entry.symlink_status();
        if (fs::is_directory(link)) {
            walk(entry.path(), name + "/", out, how);
        } else if (fs::is_regular_file(entry.status())) {
            out.push_back(name);
        } else {
            // Links to directories are not followed (no loops, no surprises);
            // devices and sockets have no bytes to ship.
            throw KitToolError(entry.path().string() + " is not a regular file or directory");
        }
    }
}

// One reader per description; line_ and line_number_ describe the line being handled, for error
// messages.
class DescriptionReader {
public:
    DescriptionReader(const std::string& path, bool include_hidden) : path_(path), include_hidden_(include_hidden) {
        // Relative sources are resolved against the description's folder; when the path has no
        // folder part, base_ is empty and sources stay as written.
        base_ = fs::path(path).parent_path();
    }

    KitPlan read() {
        // Binary mode keeps a '\r', which is removed explicitly below, so CRLF and LF descriptions
        // read the same.
        std::ifstream in(path_, std::ios::binary);
        if (!in) throw KitToolError("cannot open " + path_ + ": " + std::strerror(errno));
        while (std::getline(in, line_)) {
            ++line_number_;
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            std::size_t start = 0;
            while (start < line_.size() && is_blank(line_[start])) ++start;
            if (start == line_.size() || line_[start] == '#') continue;
            std::size_t split = start;
            while (split < line_.size() && !is_blank(line_[split])) ++split;
            std::size_t rest = split;
            while (rest < line_.size() && is_blank(line_[rest])) ++rest;
            // Leading blanks are already skipped, so trimming only drops trailing ones and `rest`
            // stays the value's true offset in the line.
            take(line_.substr(start, split - start), Field{trimmed(std::string_view(line_).substr(rest)), rest});
        }
        // "number" is optional. These errors concern the whole file, so no line number is given.
        for (const char* keyword : {"type", "licensee", "kit", "prefix"}) {
            if (seen_.count(keyword) == 0) fail(std::string("no \"") + keyword + "\" line in the description", false);
        }
        if (plan_.packages.empty()) fail("no package in the description", false);
        return std::move(plan_);
    }

private:
    [[noreturn]] void fail(const std::string& why, bool with_line = true) const {
        throw KitToolError(path_ + (with_line ? ":" + std::to_string(line_number_) : std::string()) + ": " + why);
    }
    [[noreturn]] void fail_at(std::size_t at, const std::string& why) const {
        throw KitToolError(path_ + ":" + std::to_string(line_number_) + ":" +
                           std::to_string(column_of(line_, at)) + ": " + why);
    }

    std::string source_path(const std::string& source) const {
        const fs::path p(source);
        return (p.is_absolute() || base_.empty() ? p : base_ / p).string();
    }

    // The description is UTF-8; the catalog holds code page 850. A
    // character it cannot hold is named, with where it stands: the column
    // of the line, or for a name a tree gave, the name itself.
    std::string in_cp850(const std::string& text, const std::string& what, std::optional<std::size_t> at) const {
        std::optional<std::string> converted = utf8_to_cp850(text);
        if (converted) return std::move(*converted);
        // If no bad spot is found although conversion failed, offset 0 is reported as a byte that
        // is not UTF-8.
        const Unconvertible bad = first_unconvertible(text).value_or(Unconvertible{0, std::nullopt});
        std::string why;
        if (bad.character) {
            // Extends over continuation bytes to quote the whole character as written: "€" is E2
            // 82 AC, so end = offset + 3.
            std::size_t end = bad.offset + 1;
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
            why = named_character(*bad.character, std::string_view(text).substr(bad.offset, end - bad.offset)) +
                  ", which code page 850 (the installer's character set) does not have";
        } else {
            char byte[8];
            std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[bad.offset])));
            why = std::string("the byte ") + byte + ", which is not UTF-8";
        }
        // Bytes that are not UTF-8 are not repeated in the message.
        const std::string named = bad.character ? what + " " + text : what;
        // A name taken from a tree has no position in the line, so only the line is reported.
        if (at) fail_at(*at + bad.offset, named + " has " + why);
        fail(named + " has " + why);
    }

    // The width is checked after conversion, when each character is one byte. An empty value
    // passes here; only "kit" rejects it, in take().
    void header_text(const std::string& keyword, const Field& value, std::size_t width, std::string& into) {
        if (!seen_.insert(keyword).second) fail("second \"" + keyword + "\" line");
        const std::string text = in_cp850(value.text, keyword, value.at);
        const std::string error = names::check_header_text(text, width);
        if (!error.empty()) fail(keyword + " " + error);
        into = text;
    }

    // "file" and "tree" lines belong to the last package; before any package there is none.
    DescribedPackage& current_package(const std::string& keyword) {
        if (plan_.packages.empty()) fail("\"" + keyword + "\" before the first \"package\" line");
        return plan_.packages.back();
    }

    // `at`: where the name stands in the line, if it was written there.
    void add_file(const std::string& source, const std::string& typed_name, std::optional<std::size_t> at) {
        DescribedPackage& package = current_package("file");
        const std::string name = in_cp850(typed_name, "file name", at);
        const std::string error = names::check_file_name(name);
        if (!error.empty()) fail(error + ": " + typed_name);
        // Names are compared as converted bytes within the current package, so a name given by
        // "file" and again by a "tree" fails, while "A" and "a" are two names.
        if (!names_in_package_.insert(name).second) {
            fail("file name " + typed_name + " is twice in package " + cp850_to_utf8(package.name));
        }
        package.files.push_back({source, name});
    }

    void take(const std::string& keyword, const Field& rest_field) {
        const std::string& rest = rest_field.text;
        if (keyword == "type") return header_text(keyword, rest_field, kTypeWidth, plan_.header.type);
        if (keyword == "licensee") return header_text(keyword, rest_field, kLicenseeWidth, plan_.header.licensee);
        if (keyword == "kit") {
            if (rest.empty()) fail("kit description is empty");
            return header_text(keyword, rest_field, kKitWidth, plan_.header.kit);
        }
        if (keyword == "prefix") {
            // The prefix is stored unconverted; check_volume_prefix accepts only ASCII, which
            // reads the same in UTF-8 and code page 850.
            if (!seen_.insert(keyword).second) fail("second \"prefix\" line");
            const std::string error = names::check_volume_prefix(rest);
            if (!error.empty()) fail(error);
            plan_.header.volume_prefix = rest;
            return;
        }
        if (keyword == "number") {
            if (!seen_.insert(keyword).second) fail("second \"number\" line");
            std::int64_t value = 0;
            // The whole value must parse: "12x" stops at x and fails, and from_chars takes no
            // leading "+" or blank.
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec != std::errc() || end != rest.data() + rest.size() || value < -kMaxCatalogNumber - 1 ||
                value > kMaxCatalogNumber) {
                fail("number must be a signed 32-bit decimal number");
            }
            plan_.header.number = static_cast<std::int32_t>(value);
            plan_.number_given = true;
            return;
        }
        if (keyword == "package") {
            const std::vector<Field> f = fields_of(rest, rest_field.at);
            // Exactly three fields; "yes" and "no" are matched case for case.
            if (f.size() != 3 || (f[2].text != "yes" && f[2].text != "no")) fail("expected: package NAME PATH yes|no");
            // The count is checked before adding, so the kMaxPackages-th package is accepted and
            // the next one fails.
            if (plan_.packages.size() == static_cast<std::size_t>(kMaxPackages)) {
                fail("more than " + std::to_string(kMaxPackages) + " packages");
            }
            const std::string name = in_cp850(f[0].text, "package name", f[0].at);
            std::string error = names::check_package_name(name);
            if (!error.empty()) fail(error + ": " + f[0].text);
            std::string path = in_cp850(f[1].text, "package path", f[1].at);
            // The installer appends the separator itself.
            while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
            error = names::check_package_path(path);
            if (!error.empty()) fail(error + ": " + f[1].text);
            plan_.packages.push_back({name, path, f[2].text == "yes", {}});
            // Cleared so the same file name may appear in different packages.
            names_in_package_.clear();
            return;
        }
        if (keyword == "file") {
            const std::vector<Field> f = fields_of(rest, rest_field.at);
            if (f.empty() || f.size() > 2) fail("expected: file SOURCE [NAME]");
            if (f.size() == 2) {
                add_file(source_path(f[0].text), f[1].text, f[1].at);
            } else {
                // The name is the last part of SOURCE, at its end.
                const std::string name = fs::path(f[0].text).filename().string();
                add_file(source_path(f[0].text), name, f[0].at + f[0].text.size() - name.size());
            }
            return;
        }
        if (keyword == "tree") {
            if (rest.empty()) fail("expected: tree DIRECTORY");
            // Called only for its check that a package is open; the result is unused.
            current_package("tree");
            const std::string directory = source_path(rest);
            if (!fs::is_directory(directory)) fail(directory + " is not a directory");
            // walk_tree throws on an unreadable directory or an entry that is not a regular file
            // or directory; left-out hidden paths are collected in the plan.
            for (const std::string& name : walk_tree(directory, include_hidden_, plan_.hidden_left_out))
                add_file(directory + "/" + name, name, std::nullopt);
            return;
        }
        // Keywords are matched case for case.
        fail("unknown keyword \"" + keyword + "\"");
    }

    std::string path_;
    bool include_hidden_;
    fs::path base_;
    std::string line_;  // the line being read, without its line end
    int line_number_ = 0;
    KitPlan plan_;
    std::set<std::string> seen_;
    std::set<std::string> names_in_package_;
};

}  // namespace

std::vector<std::string> walk_tree(const std::string& directory, bool include_hidden,
                                   std::vector<std::string>& left_out) {
    std::vector<std::string> names;
    Walk how{include_hidden, left_out};
    walk(fs::path(directory), "", names, how);
    return names;
}

KitPlan read_description(const std::string& description_path, bool include_hidden) {
    return DescriptionReader(description_path, include_hidden).read();
}

}  // namespace kittool
