// The installation's receipt as `kittool extract` sees it: the receipts
// of DEST found before the checks, the files another kit's receipt claims,
// what --update does with each file (left as it is, created, replaced,
// taken away) and the receipt the run writes last.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "kit/volume_source.h"
#include "kittool/extract/options.h"
#include "kittool/extract/plan.h"
#include "kittool/extract/run.h"
#include "kittool/receipt.h"

namespace kittool {

struct Installation {
    std::string state_dir;
    std::string destination;          // absolute
    std::string receipt;              // this kit's receipt in DEST
    std::optional<Receipt> previous;  // what it says now, if there is one
    std::vector<Receipt> others;      // the other kits' receipts in DEST
    std::string catalog_sha256;
    // The links on the files' way below DEST that are followed, which the
    // new receipt records: the previous receipt's, or, for a first
    // installation, those the user made before it (check_links).
    std::vector<fsys::KnownLink> links;
};

// The receipts of DEST and the kit's identity. Throws KitUsageError when
// there is no state directory; receipts that cannot be read are problems.
Installation find_installation(const ExtractOptions& options, const Catalog& catalog, VolumeSource& source,
                               std::vector<std::string>& problems);

// The folders on the way of every planned file and of every file the
// previous receipt holds. With a previous receipt, only the links it
// records are followed: a folder that is now another link, or no folder,
// is a problem of the plan, named, and nothing is read or written through
// it. A first installation takes the links that stand as the user's own.
void check_links(ExtractPlan& plan, Installation& installation);

// DEST as the run reaches it: from its descriptor, following only the
// links of the installation.
fsys::Beneath installation_tree(const ExtractPlan& plan, const Installation& installation);

// A planned file another kit's receipt holds is a problem of the plan.
void check_claims(ExtractPlan& plan, const Installation& installation);

// --update, after check_destination: each file that stands is held against
// the kit (by its digest) and the previous receipt; files the previous
// receipt has and the plan not are to be taken away. A file changed since
// the receipt is a problem unless --overwrite=always.
void plan_update(ExtractPlan& plan, const Installation& installation, OverwritePolicy policy);

// True when --update has nothing to do: the receipt stands for this kit,
// every file is the kit's, and nothing is to be taken away.
bool nothing_to_do(const ExtractPlan& plan, const Installation& installation);

// The receipt of the run, once its files are in place.
std::string new_receipt(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options,
                        const Installation& installation, const RunOutcome& outcome);

}  // namespace kittool
