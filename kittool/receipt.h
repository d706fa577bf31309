// The record of an installation, a receipt: what one kit put below one
// destination. Every successful `kittool extract` writes one, as the last
// file of its run; `installed` lists them, `check` holds a tree against
// one, `remove` takes an installation away by it, and `extract --update`
// moves it from one release to the next.
//
// A receipt is a plain JSON file in the state directory, one per
// installation (a destination and a kit prefix), named after both:
// PREFIX-HASH.json, HASH the first 16 hex digits of the SHA-256 of the
// destination's absolute name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/fs.h"

namespace kittool {

// Where the receipts live: --state-dir, else $KITTOOL_STATE_DIR, else
// /var/lib/kittool for root, $XDG_STATE_HOME/kittool or
// ~/.local/state/kittool for others; as an absolute name. Throws
// KitUsageError when no place can be told.
std::string state_directory(const std::string& option);

// What a receipt keeps of a file's stat: an unchanged signature lets a run
// trust the recorded digest without reading the file.
struct StatSignature {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    bool operator==(const StatSignature&) const = default;
};
StatSignature signature_of(const fsys::EntryStat& st);

struct ReceiptFile {
    std::string path;    // below the destination, "/"-separated
    std::int64_t size = 0;
    std::string sha256;  // 64 lowercase hex digits
    unsigned mode = 0;   // permission bits
    StatSignature signature;
};

struct ReceiptPackage {
    std::string name;  // UTF-8
    std::string path;  // below the destination, "" for the destination itself
};

struct KitIdentity {
    std::string prefix;          // the volume prefix, which tells the kits in one destination apart
    std::string type;            // the header's texts, in UTF-8
    std::string licensee;
    std::string name;
    std::string catalog_sha256;  // of CATALOG.DAT
};

struct Receipt {
    std::string destination;  // absolute
    KitIdentity kit;
    std::string source;       // KITDIR as given
    std::string date;         // of the run, UTC, as 2026-01-31T12:00:00Z
    std::vector<ReceiptPackage> packages;
    std::vector<std::string> directories;  // below the destination, made by the runs, parents first
    std::vector<ReceiptFile> files;

    const ReceiptFile* file(const std::string& path) const;
    std::int64_t bytes() const;
};

// "-HASH.json": how the name of every receipt of an installation in the
// destination (an absolute name) ends.
std::string receipt_name_ending(const std::string& destination);

// The receipt's file name in `state_dir`.
std::string receipt_path(const std::string& state_dir, const std::string& destination, const std::string& prefix);

std::string receipt_json(const Receipt& receipt);
// Throws KitToolError when the text is no receipt.
Receipt parse_receipt(const std::string& text);

struct StoredReceipt {
    std::string file;  // its name in the state directory
    Receipt receipt;
};
// Every receipt in `state_dir` (none when it does not exist), sorted by
// destination and prefix; receipts that cannot be read are named among
// the problems.
std::vector<StoredReceipt> read_receipts(const std::string& state_dir, std::vector<std::string>& problems);

// The SHA-256 of every byte of the file `path` (never through a link);
// nothing, with `why` set, when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path, std::string& why);

// Now, UTC, as the receipts give dates.
std::string utc_now();

}  // namespace kittool
