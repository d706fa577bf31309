// The receipts in the state directory, as every life command finds them.
#pragma once

#include <string>
#include <vector>

#include "kittool/receipt.h"

namespace kittool {

struct StoredReceipt {
    std::string file;  // its name in the state directory
    Receipt receipt;
};

// Every receipt in `state_dir` (none when it does not exist), sorted by
// destination and prefix; receipts that cannot be read are named among
// the problems.
std::vector<StoredReceipt> read_receipts(const std::string& state_dir, std::vector<std::string>& problems);

// The receipt in the file `path`. Only a regular file no larger than
// kMaxReceiptBytes is read; throws KitToolError saying why not.
Receipt read_receipt(const std::string& path);

}  // namespace kittool
