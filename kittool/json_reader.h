// A strict reader for the JSON the kit tool writes itself (its receipts):
// objects, arrays, strings with every escape, integers, true, false and
// null. Fractions and exponents are refused: nothing we write has them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kittool {

struct JsonValue {
    enum class Type { null, boolean, integer, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::string string;                      // UTF-8
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;  // a name given twice is refused

    // The member `name` of an object; nullptr when there is none or this is no object.
    const JsonValue* find(const std::string& name) const;
};

// The value `text` holds, whitespace around it allowed. Throws KitToolError
// naming the byte offset where the text stops being JSON.
JsonValue parse_json(std::string_view text);

}  // namespace kittool
