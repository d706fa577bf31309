/*
 * Reads a kit description into a KitPlan one line at a time. Each line that is neither blank nor a
 * # comment is split at its first blank into a keyword and the trimmed rest, and take() acts on
 * it. The header keywords type, licensee, kit and prefix must each appear exactly once, and number
 * at most once. A package line opens a package, and file and tree lines add to the package opened
 * last, so they must follow one. Text bound for the catalog is converted from UTF-8 to code page
 * 850, relative source paths are taken from the description's own folder, and walk_tree lists a
 * folder's regular files for tree lines.
 */
#include "kittool/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "kit/codepage.h"
#include "kittool/error.h"
#include "kittool/names.h"

namespace fs = std::filesystem;

namespace kittool {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Strips spaces and tabs only, the same blanks is_blank uses to cut a line into keyword and rest.
std::string trimmed(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && is_blank(text[a])) ++a;
    while (b > a && is_blank(text[b - 1])) --b;
    return std::string(text.substr(a, b - a));
}

// Splits on any whitespace the stream skips, so no package or file field can hold a blank; a tree
// line avoids this by taking its rest whole.
std::vector<std::string> fields_of(const std::string& text) {
    std::vector<std::string> fields;
    std::istringstream in(text);
    std::string field;
    while (in >> field) fields.push_back(field);
    return fields;
}

// Appends every regular file under directory, named relative to the tree's top with "/" between
// parts. Each folder's entries are sorted by the bytes of their names, so the result does not
// depend on the order the file system returns them ("B" sorts before "a").
void walk(const fs::path& directory, const std::string& relative, std::vector<std::string>& out) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // The error_code forms keep an unreadable folder from throwing filesystem_error; it becomes a
    // KitToolError naming the folder instead.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    if (ec) throw KitToolError("cannot read directory " + directory.string() + ": " + ec.message());
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        return a.path().filename().string() < b.path().filename().string();
    });
    for (const fs::directory_entry& entry : entries) {
        const std::string name = relative + entry.path().filename().string();
        // symlink_status does not follow a link, so only a real directory is descended into;
        // status does follow it, so a link to a regular file is taken as that file.
        const fs::file_status link = entry.symlink_status();
        if (fs::is_directory(link)) {
            walk(entry.path(), name + "/", out);
        } else if (fs::is_regular_file(entry.status())) {
            out.push_back(name);
        } else {
            // Links to directories are not followed (no loops, no surprises);
            // devices and sockets have no bytes to ship.
            throw KitToolError(entry.path().string() + " is not a regular file or directory");
        }
    }
}

class ManifestReader {
public:
    explicit ManifestReader(const std::string& path) : path_(path) {
        base_ = fs::path(path).parent_path();
    }

    KitPlan read() {
        std::ifstream in(path_, std::ios::binary);
        if (!in) throw KitToolError("cannot open " + path_ + ": " + std::strerror(errno));
        std::string line;
        while (std::getline(in, line)) {
            ++line_number_;
            // A description with CRLF line ends reads as one with LF.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string content = trimmed(line);
            // Trimming comes first, so an indented # line is a comment too.
            if (content.empty() || content[0] == '#') continue;
            std::size_t split = 0;
            while (split < content.size() && !is_blank(content[split])) ++split;
            // content has no leading blank, so the keyword is never empty: "file  a.txt" gives
            // keyword "file" and rest "a.txt".
            take(content.substr(0, split), trimmed(std::string_view(content).substr(split)));
        }
        // Reported without a line number, since the fault belongs to the whole file and is found
        // at its end.
        for (const char* keyword : {"type", "licensee", "kit", "prefix"}) {
            if (seen_.count(keyword) == 0) fail(std::string("no \"") + keyword + "\" line in the description", false);
        }
        if (plan_.packages.empty()) fail("no package in the description", false);
        return std::move(plan_);
    }

private:
    // Every error names the description and, by default, the line being read, as in "kit.txt:12:
    // second "prefix" line".
    [[noreturn]] void fail(const std::string& why, bool with_line = true) const {
        throw KitToolError(path_ + (with_line ? ":" + std::to_string(line_number_) : std::string()) + ": " + why);
    }

    // A relative source is taken from the description's folder: description "kits/a.txt" with
    // source "bin/x" gives "kits/bin/x". A description path with no folder part leaves the source
    // as typed, relative to the current directory.
    std::string source_path(const std::string& source) const {
        const fs::path p(source);
        return (p.is_absolute() || base_.empty() ? p : base_ / p).string();
    }

    // The description is UTF-8; the catalog holds code page 850.
    std::string in_cp850(const std::string& text, const std::string& what) const {
        std::optional<std::string> converted = utf8_to_cp850(text);
        if (!converted) fail(what + " " + text + " has a character with no code page 850 form (or is not UTF-8)");
        return std::move(*converted);
    }

    // Each header keyword is accepted once; its value is converted before the width check, so the
    // check sees the text as the catalog will hold it.
    void header_text(const std::string& keyword, const std::string& value, std::size_t width, std::string& into) {
        if (!seen_.insert(keyword).second) fail("second \"" + keyword + "\" line");
        const std::string text = in_cp850(value, keyword);
        const std::string error = names::check_header_text(text, width);
        if (!error.empty()) fail(keyword + " " + error);
        into = text;
    }

    DescribedPackage& current_package(const std::string& keyword) {
        if (plan_.packages.empty()) fail("\"" + keyword + "\" before the first \"package\" line");
        return plan_.packages.back();
    }

    // The catalog name is converted and must be new to the current package; the source path is
    // kept as typed.
    void add_file(const std::string& source, const std::string& typed_name) {
        DescribedPackage& package = current_package("file");
        const std::string name = in_cp850(typed_name, "file name");
        const std::string error = names::check_file_name(name);
        if (!error.empty()) fail(error + ": " + typed_name);
        if (!names_in_package_.insert(name).second) {
            fail("file name " + typed_name + " is twice in package " + cp850_to_utf8(package.name));
        }
        package.files.push_back({source, name});
    }

    void take(const std::string& keyword, const std::string& rest) {
        if (keyword == "type") return header_text(keyword, rest, kTypeWidth, plan_.header.type);
        if (keyword == "licensee") return header_text(keyword, rest, kLicenseeWidth, plan_.header.licensee);
        if (keyword == "kit") {
            // An empty kit line is refused here, before header_text checks it.
            if (rest.empty()) fail("kit description is empty");
            return header_text(keyword, rest, kKitWidth, plan_.header.kit);
        }
        if (keyword == "prefix") {
            // The prefix is checked as typed, with no code page conversion.
            if (!seen_.insert(keyword).second) fail("second \"prefix\" line");
            const std::string error = names::check_volume_prefix(rest);
            if (!error.empty()) fail(error);
            plan_.header.volume_prefix = rest;
            return;
        }
        if (keyword == "number") {
            if (!seen_.insert(keyword).second) fail("second \"number\" line");
            std::int64_t value = 0;
            // from_chars takes no leading '+' and must consume the whole rest, so "12x" and "+5"
            // are refused, as is any value outside the range below.
            const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            if (ec != std::errc() || end != rest.data() + rest.size() || value < -kMaxCatalogNumber - 1 ||
                value > kMaxCatalogNumber) {
                fail("number must be a signed 32-bit decimal number");
            }
            plan_.header.number = value;
            plan_.number_given = true;
            return;
        }
        if (keyword == "package") {
            const std::vector<std::string> f = fields_of(rest);
            if (f.size() != 3 || (f[2] != "yes" && f[2] != "no")) fail("expected: package NAME PATH yes|no");
            // Checked before the new package is added, so the count never exceeds kMaxPackages.
            if (plan_.packages.size() == kMaxPackages) {
                fail("more than " + std::to_string(kMaxPackages) + " packages");
            }
            const std::string name = in_cp850(f[0], "package name");
            std::string error = names::check_package_name(name);
            if (!error.empty()) fail(error + ": " + f[0]);
            std::string path = in_cp850(f[1], "package path");
            // The installer appends the separator itself.
            while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
            // The trimming loop stops at one character, so a path of a lone slash stays as it is;
            // "APP" followed by a backslash becomes "APP".
            error = names::check_package_path(path);
            if (!error.empty()) fail(error + ": " + f[1]);
            plan_.packages.push_back({name, path, f[2] == "yes", {}});
            // File names need only be unique within one package, so the set starts empty with each
            // package.
            names_in_package_.clear();
            return;
        }
        if (keyword == "file") {
            const std::vector<std::string> f = fields_of(rest);
            if (f.empty() || f.size() > 2) fail("expected: file SOURCE [NAME]");
            // Without a NAME the source's own file name is used: "file docs/readme.txt" gives
            // readme.txt.
            const std::string name = f.size() == 2 ? f[1] : fs::path(f[0]).filename().string();
            add_file(source_path(f[0]), name);
            return;
        }
        if (keyword == "tree") {
            // The rest is taken whole, not split into fields, so the folder's name may contain
            // blanks.
            if (rest.empty()) fail("expected: tree DIRECTORY");
            // Called only for its check: a tree line before any package fails before the disk is
            // touched.
            current_package("tree");
            const std::string directory = source_path(rest);
            if (!fs::is_directory(directory)) fail(directory + " is not a directory");
            // Each file keeps its path below the folder as its catalog name, with "/" between
            // parts, and is subject to add_file's checks.
            for (const std::string& name : walk_tree(directory)) add_file(directory + "/" + name, name);
            return;
        }
        fail("unknown keyword \"" + keyword + "\"");
    }

    std::string path_;
    fs::path base_;
    int line_number_ = 0;
    KitPlan plan_;
    // The single-use keywords already taken.
    std::set<std::string> seen_;
    // Code page 850 names of the files in the package opened last.
    std::set<std::string> names_in_package_;
};

}  // namespace

std::vector<std::string> walk_tree(const std::string& directory) {
    std::vector<std::string> names;
    walk(fs::path(directory), "", names);
    return names;
}

KitPlan read_manifest(const std::string& manifest_path) { return ManifestReader(manifest_path).read(); }

}  // namespace kittool
