// The kit tool's JSON documents, through nlohmann-json: the receipts it
// writes and reads again, and what --json prints. Members keep the order
// they were put in, the order people and scripts have always read them in.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kittool {

using Json = nlohmann::ordered_json;

// How a document is laid out as text: the top object one member a line, an
// array that holds objects or arrays one element a line, and all else on
// the line it starts on.
struct JsonLayout {
    bool strings_apart = false;         // arrays of strings one element a line too
    std::vector<std::string> run_on;  // top members written on the line of the member before
};

// `document` as text, ending in a newline. A byte that is not part of valid
// UTF-8 becomes U+FFFD, so the output is JSON whatever names it carries.
std::string json_text(const Json& document, const JsonLayout& layout = {});

// Nesting deeper than this is no document of ours.
constexpr int kMaxJsonDepth = 16;

// Sees each element of an array that is a member of the top object as soon
// as it is read, with the member's name; returning true takes the element
// out of the document (a long list then never lies in memory twice).
using JsonElementTaker = std::function<bool(std::string_view member, Json& element)>;

// The document `text` holds, read strictly: a name given twice in one
// object and nesting past kMaxJsonDepth are refused as not JSON is.
// Throws KitToolError naming the byte where the text stops being usable.
Json parse_json(std::string_view text, const JsonElementTaker& take = {});
// The same, read from `in` as the parser goes: the text is never held
// whole. An exception of the stream's buffer passes through.
Json parse_json(std::istream& in, const JsonElementTaker& take = {});

// Members as documents of ours want them. Each throws KitToolError naming
// the member when it is missing or of another type; an integer must be a
// whole number within [low, high], never a fraction.
const Json& object_member(const Json& object, std::string_view name);
const Json& array_member(const Json& object, std::string_view name);
const std::string& string_member(const Json& object, std::string_view name);
std::int64_t integer_member(const Json& object, std::string_view name, std::int64_t low = 0,
                            std::int64_t high = std::numeric_limits<std::int64_t>::max());
// Optional members: nullptr when absent (null counts as absent).
const Json* optional_member(const Json& object, std::string_view name);
// `value` as a whole number within [low, high]; `what` names it.
std::int64_t integer_value(const Json& value, std::string_view what, std::int64_t low, std::int64_t high);

}  // namespace kittool
