/*
 * Keeps the records of installations on disk: it finds the state directory, names each receipt
 * file after its kit prefix and a hash of its destination, writes a receipt as JSON text by hand
 * and reads it back through the JSON reader with checks on every member. read_receipts gathers
 * every receipt in the state directory, setting aside those that fail, and file_sha256 and utc_now
 * supply the digests and dates a receipt holds. parse_receipt rejects a receipt on its first bad
 * member by throwing KitToolError, which read_receipts turns into a problem line.
 */
#include "kittool/receipt.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "kittool/error.h"
#include "kittool/json.h"
#include "kittool/json_reader.h"
#include "kittool/sha256.h"

namespace kittool {

namespace {

// parse_receipt compares the format member with this whole string, so a receipt naming any other
// format or version is rejected.
constexpr std::string_view kFormat = "kittool-receipt 1";
// receipt_path ends every name with this, and read_receipts passes over any directory entry
// without it.
constexpr std::string_view kSuffix = ".json";
// A receipt larger than this is no receipt of ours: a kit has at most a
// few thousand files.
constexpr std::int64_t kMaxReceiptSize = 64 << 20;

std::string number(std::int64_t n) { return std::to_string(n); }

// A member that is absent or of another type throws KitToolError naming the member, so every
// lookup below either yields a value of the asked type or ends the parse.
const JsonValue& member(const JsonValue& object, const std::string& name, JsonValue::Type type) {
    const JsonValue* v = object.find(name);
    if (v == nullptr) throw KitToolError("no member \"" + name + "\"");
    if (v->type != type) throw KitToolError("the member \"" + name + "\" is of the wrong type");
    return *v;
}
const std::string& text_of(const JsonValue& object, const std::string& name) {
    return member(object, name, JsonValue::Type::string).string;
}
std::int64_t integer_of(const JsonValue& object, const std::string& name) {
    return member(object, name, JsonValue::Type::integer).integer;
}

// A relative path below DEST as the receipts hold it: no empty, "." or
// ".." part, no leading "/": a receipt that was edited never leads a
// removal out of its destination.
bool is_plain_relative(const std::string& path) {
    // An empty path, or one with a leading or trailing slash, fails here; because a trailing slash
    // is ruled out, the last part always ends at path.size().
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t at = 0;
    // Each pass takes the part up to the next '/'; after the last part, at becomes path.size() + 1
    // and the loop ends. "a/b" passes, while "a//b", "./a" and "a/../b" fail on an empty, "." or
    // ".." part.
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string_view part = std::string_view(path).substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

// Keeps ASCII letters, digits, '-' and '_' and turns any other byte into '_', so "A.B/C" becomes
// "A_B_C" and an empty prefix becomes "_". Prefixes that differ only in such bytes get the same
// file name.
std::string safe_prefix(const std::string& prefix) {
    std::string out;
    for (const char c : prefix) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    return out.empty() ? "_" : out;
}

}  // namespace

// Each choice is taken only when the one before gave nothing; XDG_STATE_HOME and HOME count only
// when absolute, and root by effective user ID gets the fixed directory before either is looked
// at.
std::string state_directory(const std::string& option) {
    if (!option.empty()) return fsys::absolute_name(option);
    if (const char* env = std::getenv("KITTOOL_STATE_DIR"); env != nullptr && *env != '\0')
        return fsys::absolute_name(env);
    if (::geteuid() == 0) return "/var/lib/kittool";
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        return fsys::absolute_name(std::string(xdg) + "/kittool");
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fsys::absolute_name(std::string(home) + "/.local/state/kittool");
    throw KitUsageError("no state directory: give --state-dir, or set KITTOOL_STATE_DIR or HOME");
}

// The five values go in the order of StatSignature's fields: device, inode, size, mtime_ns,
// ctime_ns.
StatSignature signature_of(const fsys::EntryStat& st) {
    return {st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns};
}

// A linear search returning the first file whose path is equal, or nullptr when none is.
const ReceiptFile* Receipt::file(const std::string& path) const {
    for (const ReceiptFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

std::int64_t Receipt::bytes() const {
    std::int64_t n = 0;
    for (const ReceiptFile& f : files) n += f.size;
    return n;
}

// The hash is taken over the destination's bytes exactly as given, so "/opt/x" and "/opt/x/" name
// different receipts; 16 hex digits are the first 8 bytes of the digest.
std::string receipt_path(const std::string& state_dir, const std::string& destination, const std::string& prefix) {
    Sha256 sha;
    sha.update(reinterpret_cast<const std::uint8_t*>(destination.data()), destination.size());
    std::string dir = state_dir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + safe_prefix(prefix) + "-" + sha.hex().substr(0, 16) + std::string(kSuffix);
}

// The signature's size is not written: parse_receipt takes it from the file's own size. Each
// package and file goes on a line of its own, and directories share one line.
std::string receipt_json(const Receipt& r) {
    std::string out = "{\n  \"format\": " + json_string(kFormat) + ",\n";
    out += "  \"destination\": " + json_string(r.destination) + ",\n";
    out += "  \"kit\": {\"prefix\": " + json_string(r.kit.prefix) + ", \"type\": " + json_string(r.kit.type) +
           ", \"licensee\": " + json_string(r.kit.licensee) + ", \"name\": " + json_string(r.kit.name) +
           ", \"catalog_sha256\": " + json_string(r.kit.catalog_sha256) + "},\n";
    out += "  \"source\": " + json_string(r.source) + ",\n";
    out += "  \"date\": " + json_string(r.date) + ",\n";
    out += "  \"packages\": [";
    for (std::size_t i = 0; i < r.packages.size(); ++i)
        out += std::string(i ? ",\n    " : "\n    ") + "{\"name\": " + json_string(r.packages[i].name) +
               ", \"path\": " + json_string(r.packages[i].path) + "}";
    // An empty list is closed on its own line as "[]"; a list with members closes on a new line.
    out += r.packages.empty() ? "],\n" : "\n  ],\n";
    out += "  \"directories\": [";
    for (std::size_t i = 0; i < r.directories.size(); ++i)
        out += std::string(i ? ", " : "") + json_string(r.directories[i]);
    out += "],\n  \"files\": [";
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        const ReceiptFile& f = r.files[i];
        out += std::string(i ? ",\n    " : "\n    ") + "{\"path\": " + json_string(f.path) + ", \"size\": " +
               number(f.size) + ", \"sha256\": " + json_string(f.sha256) + ", \"mode\": " + number(f.mode) +
               ", \"device\": " + number(static_cast<std::int64_t>(f.signature.device)) +
               ", \"inode\": " + number(static_cast<std::int64_t>(f.signature.inode)) +
               ", \"mtime_ns\": " + number(f.signature.mtime_ns) + ", \"ctime_ns\": " + number(f.signature.ctime_ns) + "}";
    }
    out += r.files.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// Members are checked in the order they are read, and the first one missing, of the wrong type or
// out of rule throws; the destination must be absolute and every directory and file path must pass
// is_plain_relative.
Receipt parse_receipt(const std::string& text) {
    const JsonValue doc = parse_json(text);
    if (doc.type != JsonValue::Type::object) throw KitToolError("not a JSON object");
    if (text_of(doc, "format") != kFormat) throw KitToolError("not a receipt of this version");
    Receipt r;
    r.destination = text_of(doc, "destination");
    if (r.destination.empty() || r.destination.front() != '/') throw KitToolError("the destination is not absolute");
    const JsonValue& kit = member(doc, "kit", JsonValue::Type::object);
    r.kit = {text_of(kit, "prefix"), text_of(kit, "type"), text_of(kit, "licensee"), text_of(kit, "name"),
             text_of(kit, "catalog_sha256")};
    r.source = text_of(doc, "source");
    r.date = text_of(doc, "date");
    for (const JsonValue& p : member(doc, "packages", JsonValue::Type::array).array) {
        if (p.type != JsonValue::Type::object) throw KitToolError("a package is not an object");
        r.packages.push_back({text_of(p, "name"), text_of(p, "path")});
    }
    for (const JsonValue& d : member(doc, "directories", JsonValue::Type::array).array) {
        if (d.type != JsonValue::Type::string || !is_plain_relative(d.string))
            throw KitToolError("a directory that is not a plain path below the destination");
        r.directories.push_back(d.string);
    }
    for (const JsonValue& f : member(doc, "files", JsonValue::Type::array).array) {
        if (f.type != JsonValue::Type::object) throw KitToolError("a file is not an object");
        ReceiptFile file;
        file.path = text_of(f, "path");
        if (!is_plain_relative(file.path)) throw KitToolError("a file that is not a plain path below the destination: " + file.path);
        file.size = integer_of(f, "size");
        file.sha256 = text_of(f, "sha256");
        if (file.sha256.size() != kSha256HexLength) throw KitToolError(file.path + ": not a SHA-256");
        // Keeps the permission bits with setuid, setgid and sticky, so a stored 0100644 reads back
        // as 0644.
        file.mode = static_cast<unsigned>(integer_of(f, "mode") & 07777);
        // Device and inode were written as signed numbers and are cast back here, so a value at or
        // above 2^63 makes the round trip unchanged.
        file.signature = {static_cast<std::uint64_t>(integer_of(f, "device")),
                          static_cast<std::uint64_t>(integer_of(f, "inode")), file.size, integer_of(f, "mtime_ns"),
                          integer_of(f, "ctime_ns")};
        r.files.push_back(std::move(file));
    }
    return r;
}

// A state directory that does not exist yields no receipts and no problem; any other failure to
// list it is reported and also yields none.
std::vector<StoredReceipt> read_receipts(const std::string& state_dir, std::vector<std::string>& problems) {
    std::vector<StoredReceipt> out;
    std::vector<std::string> names;
    if (!fsys::list_directory(state_dir, names)) {
        if (errno != ENOENT)
            problems.push_back("cannot read the state directory " + state_dir + ": " + std::strerror(errno) +
                               " (--state-dir DIR or KITTOOL_STATE_DIR names another)");
        return out;
    }
    for (const std::string& name : names) {
        // Our own temporary and kept-back files begin with a dot.
        if (name.empty() || name.front() == '.' || !name.ends_with(kSuffix)) continue;
        const std::string path = state_dir + "/" + name;
        fsys::InputFile in;
        if (!in.open_exactly(path)) {
            problems.push_back("cannot open the receipt " + path + ": " + std::strerror(errno));
            continue;
        }
        std::string text;
        char buffer[65536];
        long n = 0;
        // The size check comes after each read, so the chunk read once the text has passed
        // kMaxReceiptSize is dropped and the rest of the file is left unread; the text held never
        // exceeds the limit plus one buffer.
        while ((n = in.read(buffer, sizeof buffer)) > 0 && static_cast<std::int64_t>(text.size()) <= kMaxReceiptSize)
            text.append(buffer, static_cast<std::size_t>(n));
        // A negative count is a read error; zero means the end of the file or a stop at the size
        // limit, and in both cases the text read so far is parsed.
        if (n < 0) {
            problems.push_back("cannot read the receipt " + path + ": " + std::strerror(errno));
            continue;
        }
        // Only KitToolError is caught here, so a bad receipt becomes a problem and the remaining
        // receipts are still read.
        try {
            out.push_back({path, parse_receipt(text)});
        } catch (const KitToolError& e) {
            problems.push_back("the receipt " + path + " cannot be used: " + e.what());
        }
    }
    // std::tie compares by destination first and by prefix only among receipts with the same
    // destination.
    std::sort(out.begin(), out.end(), [](const StoredReceipt& a, const StoredReceipt& b) {
        return std::tie(a.receipt.destination, a.receipt.kit.prefix) < std::tie(b.receipt.destination, b.receipt.kit.prefix);
    });
    return out;
}

// Reads in 1 MiB chunks until read returns zero; an empty file yields the digest of no bytes, and
// an open or read failure leaves strerror's text in why.
std::optional<std::string> file_sha256(const std::string& path, std::string& why) {
    fsys::InputFile in;
    if (!in.open_exactly(path)) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    Sha256 sha;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const long n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return sha.hex();
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    // The result, such as 2026-01-31T12:00:00Z, is 20 characters and fits the 32-byte buffer with
    // its terminator.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace kittool
