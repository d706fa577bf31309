#include "kittool/receipt_json.h"

#include <charconv>

#include "kittool/error.h"
#include "kit/checksum_manifest.h"
#include "kit/kit_names.h"

// A member a run decides by is required; one that is only shown, or only
// a shortcut (the stat signature, which spares reading a file), may be
// absent and reads as empty.
namespace kittool {

constexpr std::string_view kFormatName = "kittool-receipt ";

// A relative path below DEST as receipts hold it, by the one rule every
// stored path goes by: a receipt that was edited never leads a removal out
// of its destination.
bool is_plain_relative(const std::string& path) {
    return kit_name_problem(path, KitNameKind::stored_path) == KitNameProblem::none;
}

namespace {

std::string optional_string(const Json& j, std::string_view name) {
    return optional_member(j, name) != nullptr ? string_member(j, name) : std::string();
}

std::int64_t optional_integer(const Json& j, std::string_view name, std::int64_t low) {
    return optional_member(j, name) != nullptr ? integer_member(j, name, low) : 0;
}

void check_format(const Json& j) {
    const std::string& format = string_member(j, "format");
    int version = 0;
    const char* digits = format.data() + kFormatName.size();
    const char* end = format.data() + format.size();
    const bool named = format.starts_with(kFormatName) && digits != end &&
                       std::from_chars(digits, end, version).ptr == end && version >= 1;
    if (!named) throw KitToolError("not a receipt (its format is \"" + format + "\")");
    if (version > kReceiptVersion)
        throw KitToolError("written by a later kittool (format " + std::to_string(version) + "; this one reads up to " +
                           std::to_string(kReceiptVersion) + ")");
}

}  // namespace

}  // namespace kittool

// A link on record, where the JSON library looks for its conversions: in
// the link's own namespace.
namespace fsys {

void to_json(kittool::Json& j, const KnownLink& link) {
    j = kittool::Json{{"path", link.path}, {"target", link.target}};
}

void from_json(const kittool::Json& j, KnownLink& link) {
    if (!j.is_object()) throw kittool::KitToolError("a link is not an object");
    link.path = kittool::string_member(j, "path");
    if (!kittool::is_plain_relative(link.path))
        throw kittool::KitToolError("a link that is not a plain path below the destination");
    link.target = kittool::string_member(j, "target");
}

}  // namespace fsys

namespace kittool {

void to_json(Json& j, const KitIdentity& kit) {
    j = Json{{"prefix", kit.prefix}, {"type", kit.type}, {"licensee", kit.licensee}, {"name", kit.name},
             {"catalog_sha256", kit.catalog_sha256}};
}

void from_json(const Json& j, KitIdentity& kit) {
    kit.prefix = string_member(j, "prefix");
    kit.type = optional_string(j, "type");
    kit.licensee = optional_string(j, "licensee");
    kit.name = optional_string(j, "name");
    kit.catalog_sha256 = string_member(j, "catalog_sha256");
}

void to_json(Json& j, const ReceiptPackage& package) {
    j = Json{{"name", package.name}, {"path", package.path}};
}

void from_json(const Json& j, ReceiptPackage& package) {
    package.name = string_member(j, "name");
    package.path = string_member(j, "path");
}

void to_json(Json& j, const ReceiptFile& file) {
    // Device and inode numbers as signed 64-bit numbers, as receipts have
    // always held them.
    j = Json{{"path", file.path},
             {"size", file.size},
             {"sha256", file.sha256},
             {"mode", file.mode},
             {"device", static_cast<std::int64_t>(file.signature.device)},
             {"inode", static_cast<std::int64_t>(file.signature.inode)},
             {"mtime_ns", file.signature.mtime_ns},
             {"ctime_ns", file.signature.ctime_ns}};
}

void from_json(const Json& j, ReceiptFile& file) {
    if (!j.is_object()) throw KitToolError("a file is not an object");
    file.path = string_member(j, "path");
    if (!is_plain_relative(file.path)) throw KitToolError("a file that is not a plain path below the destination: " + file.path);
    file.size = integer_member(j, "size");
    file.sha256 = string_member(j, "sha256");
    if (file.sha256.size() != kSha256HexLength) throw KitToolError(file.path + ": not a SHA-256");
    file.mode = static_cast<unsigned>(integer_member(j, "mode") & 07777);
    constexpr std::int64_t kAny = std::numeric_limits<std::int64_t>::min();
    file.signature = {static_cast<std::uint64_t>(optional_integer(j, "device", kAny)),
                      static_cast<std::uint64_t>(optional_integer(j, "inode", kAny)), file.size,
                      optional_integer(j, "mtime_ns", kAny), optional_integer(j, "ctime_ns", kAny)};
}

void to_json(Json& j, const Receipt& receipt) {
    j = Json{{"format", std::string(kFormatName) + std::to_string(kReceiptVersion)},
             {"destination", receipt.destination},
             {"kit", receipt.kit},
             {"source", receipt.source},
             {"date", receipt.date},
             {"packages", receipt.packages},
             {"directories", receipt.directories}};
    // Links only where there are some, so that a receipt without any is
    // the one earlier kit tools wrote and read.
    if (!receipt.links.empty()) j["links"] = receipt.links;
    j["files"] = receipt.files;
}

void from_json(const Json& j, Receipt& receipt) {
    if (!j.is_object()) throw KitToolError("not a JSON object");
    check_format(j);
    receipt.destination = string_member(j, "destination");
    if (receipt.destination.empty() || receipt.destination.front() != '/')
        throw KitToolError("the destination is not absolute");
    receipt.kit = object_member(j, "kit").get<KitIdentity>();
    receipt.source = optional_string(j, "source");
    receipt.date = optional_string(j, "date");
    receipt.packages.clear();
    for (const Json& p : array_member(j, "packages")) {
        if (!p.is_object()) throw KitToolError("a package is not an object");
        receipt.packages.push_back(p.get<ReceiptPackage>());
    }
    receipt.directories.clear();
    for (const Json& d : array_member(j, "directories")) {
        if (!d.is_string() || !is_plain_relative(d.get_ref<const std::string&>()))
            throw KitToolError("a directory that is not a plain path below the destination");
        receipt.directories.push_back(d.get<std::string>());
    }
    receipt.links.clear();
    if (optional_member(j, "links") != nullptr)
        for (const Json& l : array_member(j, "links")) receipt.links.push_back(l.get<fsys::KnownLink>());
    receipt.files.clear();
    for (const Json& f : array_member(j, "files")) receipt.files.push_back(f.get<ReceiptFile>());
}

std::string receipt_json(const Receipt& receipt) { return json_text(Json(receipt)); }

namespace {

template <typename Input>
Receipt read_receipt_from(Input& input) {
    // The files, the bulk of a receipt, are taken as each is read, so that
    // they never lie in memory as a document and as records at once; the
    // document is left with an empty list of them.
    std::vector<ReceiptFile> files;
    const Json doc = parse_json(input, [&](std::string_view member, Json& element) {
        if (member != "files") return false;
        files.push_back(element.get<ReceiptFile>());
        return true;
    });
    Receipt receipt = doc.get<Receipt>();
    receipt.files = std::move(files);
    return receipt;
}

}  // namespace

Receipt parse_receipt(std::string_view text) { return read_receipt_from(text); }

Receipt parse_receipt(std::istream& in) { return read_receipt_from(in); }

}  // namespace kittool
