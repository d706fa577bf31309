// A receipt as JSON: one to_json and one from_json per part, the file
// written and read again through them. The file names its format,
// "kittool-receipt N"; a reader takes every version up to its own, and
// members it does not know are passed over, so a later writer may add some.
#pragma once

#include <istream>
#include <string>
#include <string_view>

#include "kittool/json_document.h"
#include "kittool/receipt.h"

namespace kittool {

// The version this kit tool writes, and the latest it reads.
constexpr int kReceiptVersion = 1;

// A relative path below DEST as receipts hold it.
bool is_plain_relative(const std::string& path);

void to_json(Json& j, const KitIdentity& kit);
void from_json(const Json& j, KitIdentity& kit);
void to_json(Json& j, const ReceiptPackage& package);
void from_json(const Json& j, ReceiptPackage& package);
void to_json(Json& j, const ReceiptFile& file);
void from_json(const Json& j, ReceiptFile& file);
void to_json(Json& j, const Receipt& receipt);
void from_json(const Json& j, Receipt& receipt);

// The receipt's file as text.
std::string receipt_json(const Receipt& receipt);
// Throws KitToolError when the text is no receipt this kit tool can use.
Receipt parse_receipt(std::string_view text);
Receipt parse_receipt(std::istream& in);

}  // namespace kittool

namespace fsys {
void to_json(kittool::Json& j, const KnownLink& link);
void from_json(const kittool::Json& j, KnownLink& link);
}  // namespace fsys
