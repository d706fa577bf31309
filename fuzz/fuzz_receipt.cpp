// The receipt reader on arbitrary bytes: a text is taken for a receipt or
// refused with the kit tool's error (never another exception, a crash or a
// hang), and a receipt taken, written back, reads back as the same receipt.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "kittool/error.h"
#include "kittool/receipt_json.h"

using fuzzcheck::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kittool::Receipt receipt;
    try {
        receipt = kittool::parse_receipt(text);
    } catch (const kittool::KitToolError&) {
        return 0;
    }
    const std::string written = kittool::receipt_json(receipt);
    try {
        const kittool::Receipt back = kittool::parse_receipt(written);
        expect(kittool::receipt_json(back) == written, "a receipt written back reads as another");
    } catch (const kittool::KitToolError&) {
        expect(false, "a receipt written back is refused");
    }
    return 0;
}
