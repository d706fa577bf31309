/*
 * Writes and reads the tool's JSON documents on top of nlohmann's ordered_json. json_text writes
 * the top object one member a line (a member named in layout.run_on joins the line before) and
 * hands each value to put, which decides for each array whether it breaks over lines. Parsing runs
 * through StrictReader, a parser callback that keeps a stack of open containers. With that stack
 * it refuses duplicate names and deep nesting, and hands the elements of top-level arrays to a
 * taker. The member accessors turn absent, wrongly typed or out-of-range members into KitToolError
 * naming the member.
 */
#include "kittool/json_document.h"

#include <algorithm>
#include <set>

#include "kittool/error.h"

namespace kittool {

namespace {

std::string scalar_text(const Json& value) {
    // Writes a compact dump in which invalid UTF-8 is replaced by U+FFFD instead of throwing; it
    // is used for every scalar and every object name.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A single object or array among the elements is enough to break the array over lines; with
// strings_apart set, a single string is enough too.
bool laid_apart(const Json& array, const JsonLayout& layout) {
    return std::any_of(array.begin(), array.end(), [&](const Json& e) {
        return e.is_structured() || (layout.strings_apart && e.is_string());
    });
}

// `value` as it continues a line indented by `indent` spaces.
void put(std::string& out, const Json& value, std::size_t indent, const JsonLayout& layout) {
    // Objects keep their members on the current line, but an array among those members can still
    // break over lines at the same indent.
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [name, member] : value.items()) {
            out += first ? "" : ", ";
            first = false;
            out += scalar_text(Json(name)) + ": ";
            put(out, member, indent, layout);
        }
        out += '}';
    } else if (value.is_array()) {
        if (value.empty()) {
            out += "[]";
        } else if (laid_apart(value, layout)) {
            out += '[';
            // Elements sit two spaces past the indent of the line the array starts on, and the
            // closing bracket goes back to `indent`: at indent 2 the elements are at 4 spaces and
            // ] is at 2.
            const std::string inner(indent + 2, ' ');
            for (std::size_t i = 0; i < value.size(); ++i) {
                out += (i ? ",\n" : "\n") + inner;
                put(out, value[i], indent + 2, layout);
            }
            out += '\n' + std::string(indent, ' ') + ']';
        } else {
            out += '[';
            for (std::size_t i = 0; i < value.size(); ++i) {
                out += i ? ", " : "";
                put(out, value[i], indent, layout);
            }
            out += ']';
        }
    } else {
        out += scalar_text(value);
    }
}

// The state of one strict parse: the containers open around the parser,
// each with the names its members had so far.
struct StrictReader {
    struct Open {
        bool array = false;
        std::string member;             // its name in the object around it, if any
        std::set<std::string> names;  // of its members so far
        std::string last_name;
    };
    std::vector<Open> open;
    const JsonElementTaker* take = nullptr;

    bool operator()(int, nlohmann::detail::parse_event_t event, Json& parsed) {
        using Event = nlohmann::detail::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start: {
                // open.size() is the number of containers already open, so with kMaxJsonDepth at
                // 16 the 17th nested level is refused.
                if (static_cast<int>(open.size()) >= kMaxJsonDepth)
                    throw KitToolError("not valid JSON: nested more than " + std::to_string(kMaxJsonDepth) + " deep");
                Open o;
                o.array = event == Event::array_start;
                // A container opened as a member's value records that member's name, which
                // handed_over later passes to the taker.
                if (!open.empty() && !open.back().array) o.member = open.back().last_name;
                open.push_back(std::move(o));
                return true;
            }
            case Event::key: {
                const std::string& name = parsed.get_ref<const std::string&>();
                // Names are checked within each object, so two sibling objects may use the same
                // name.
                if (!open.back().names.insert(name).second)
                    throw KitToolError("not valid JSON: the name \"" + name + "\" is given twice in one object");
                open.back().last_name = name;
                return true;
            }
            case Event::object_end:
            case Event::array_end:
                // Popping before the hand-over means a closed container is judged by the one
                // around it; an element of a top-level array then sees exactly two open
                // containers.
                open.pop_back();
                return handed_over(parsed);
            case Event::value: return handed_over(parsed);
        }
        return true;
    }

    // False when the taker took the element just read.
    bool handed_over(Json& element) {
        // Only elements lying directly in an array that is a member of the top object qualify. A
        // false return from the callback makes nlohmann discard the element.
        if (take == nullptr || !*take || open.size() != 2 || !open.back().array) return true;
        return !(*take)(open.back().member, element);
    }
};

// nlohmann's reason without the text it quotes, which may hold any byte.
std::string reason_of(const Json::parse_error& e) {
    std::string what = e.what();
    // Drops everything up to the first ": " and everything from "; last read" on, because that
    // part quotes input bytes.
    if (const std::size_t at = what.find(": "); at != std::string::npos) what.erase(0, at + 2);
    if (const std::size_t at = what.find("; last read"); at != std::string::npos) what.erase(at);
    return what;
}

[[noreturn]] void wrong_member(std::string_view name, const char* what) {
    throw KitToolError("the member \"" + std::string(name) + "\" " + what);
}

const Json& member_of_type(const Json& object, std::string_view name, Json::value_t type, const char* type_name) {
    // Through optional_member, a null member is reported as missing.
    const Json* v = optional_member(object, name);
    if (v == nullptr) wrong_member(name, "is missing");
    if (v->type() != type) wrong_member(name, type_name);
    return *v;
}

}  // namespace

std::string json_text(const Json& document, const JsonLayout& layout) {
    std::string out;
    // Anything other than a non-empty object is written by put alone, so {} gives "{}\n".
    if (!document.is_object() || document.empty()) {
        put(out, document, 0, layout);
        return out + '\n';
    }
    out += "{";
    bool first = true;
    for (const auto& [name, member] : document.items()) {
        const bool run_on = std::find(layout.run_on.begin(), layout.run_on.end(), name) != layout.run_on.end();
        // The first member starts its own line after the brace; a member named in run_on follows
        // the previous member on its line after ", ".
        out += first ? "\n  " : run_on ? ", " : ",\n  ";
        first = false;
        out += scalar_text(Json(name)) + ": ";
        put(out, member, 2, layout);
    }
    return out + "\n}\n";
}

template <typename Input>
Json parse_strictly(Input&& input, const JsonElementTaker& take) {
    StrictReader reader;
    reader.take = &take;
    try {
        // std::ref makes the parser call this reader, so the stack of open containers lives across
        // all the callbacks of one parse.
        return Json::parse(std::forward<Input>(input), std::ref(reader));
    } catch (const Json::parse_error& e) {
        // e.byte is the parser's position in the input, reported without any of the input's text.
        throw KitToolError("not valid JSON at byte " + std::to_string(e.byte) + ": " + reason_of(e));
    } catch (const Json::out_of_range&) {
        // A number past what a double holds ("1e400"): no value of ours.
        throw KitToolError("not valid JSON: a number out of range");
    }
}

Json parse_json(std::string_view text, const JsonElementTaker& take) { return parse_strictly(text, take); }

Json parse_json(std::istream& in, const JsonElementTaker& take) { return parse_strictly(in, take); }

const Json* optional_member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(std::string(name));
    // A non-object yields nullptr, and so does a member whose value is null.
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const Json& object_member(const Json& object, std::string_view name) {
    return member_of_type(object, name, Json::value_t::object, "is not an object");
}

const Json& array_member(const Json& object, std::string_view name) {
    return member_of_type(object, name, Json::value_t::array, "is not an array");
}

const std::string& string_member(const Json& object, std::string_view name) {
    return member_of_type(object, name, Json::value_t::string, "is not a string").get_ref<const std::string&>();
}

std::int64_t integer_member(const Json& object, std::string_view name, std::int64_t low, std::int64_t high) {
    const Json* v = optional_member(object, name);
    if (v == nullptr) wrong_member(name, "is missing");
    return integer_value(*v, "the member \"" + std::string(name) + "\"", low, high);
}

std::int64_t integer_value(const Json& value, std::string_view what, std::int64_t low, std::int64_t high) {
    // nlohmann keeps a non-negative whole number as unsigned, one past
    // 2^64 - 1 or with a fraction or an exponent as a double.
    bool fits = false;
    std::int64_t n = 0;
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        // 2^63 arrives as unsigned and is above INT64_MAX, so it is reported as out of range
        // instead of wrapping to a negative number.
        fits = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        n = fits ? static_cast<std::int64_t>(u) : 0;
    } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
        fits = true;
    } else {
        // Doubles land here, so 3.0 and 1e3 are refused as not whole numbers even though their
        // values are integral.
        throw KitToolError(std::string(what) + " is not a whole number");
    }
    if (!fits || n < low || n > high) throw KitToolError(std::string(what) + " is out of range");
    return n;
}

}  // namespace kittool
