// The record of an installation, a receipt: what one kit put below one
// destination. Every successful `kittool extract` writes one, as the last
// file of its run; `installed` lists them, `check` holds a tree against
// one, `remove` takes an installation away by it, and `extract --update`
// moves it from one release to the next.
//
// Where receipts live is state_directory.h, how one is named
// receipt_name.h, its JSON receipt_json.h, and how they are found
// receipt_scan.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/beneath.h"
#include "kit/fs.h"

namespace kittool {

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

// A receipt larger than this is refused unread. A kit has at most 500
// files (kMaxFiles), whose receipt takes well under 1 MiB even with the
// longest names.
inline constexpr std::int64_t kMaxReceiptBytes = 4 << 20;

struct Receipt {
    std::string destination;  // absolute
    KitIdentity kit;
    std::string source;       // KITDIR as given
    std::string date;         // of the run, UTC, as 2026-01-31T12:00:00Z
    std::vector<ReceiptPackage> packages;
    std::vector<std::string> directories;  // below the destination, made by the runs, parents first
    std::vector<ReceiptFile> files;
    // The links that stood on the files' way below the destination when
    // the kit was installed (the user's own, followed while they lead
    // where they led); no other link there is ever followed. Optional in
    // the file: a receipt without it has none.
    std::vector<fsys::KnownLink> links;

    const ReceiptFile* file(const std::string& path) const;
    std::int64_t bytes() const;
};

// Now, UTC, as the receipts give dates.
std::string utc_now();

}  // namespace kittool
