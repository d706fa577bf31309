#include "kit/lzw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include "common/trace.h"

namespace {

constexpr int kCodeCount = 4096;
constexpr int kLiteralCount = 256;
// The longest string plus the one extra character at the bottom for a code
// not yet defined.
constexpr std::size_t kStackSize = kLzwMaxString + 1;

// The expanded bytes go through a window of their own before the sink gets
// them: a string of a clean stream (see LzwDecoderState::clean) is copied
// from where it was last written, which the window still holds. It starts
// with the 256 one-byte strings, so a literal copies like any other code.
// Copies move 16 bytes at a time and may run up to 15 bytes past a string,
// hence the slack after the literals and after the data.
constexpr std::size_t kCopyStep = 16;
constexpr std::size_t kDataStart = 512;
constexpr std::size_t kDataEnd = kDataStart + kLzwWindowSize;
// What stays when the window is full and starts again from kDataStart: the
// last string written must stay (the next code may define or repeat it),
// and the recent strings that the next codes are likely to repeat. An
// eighth of the window, and never less than half the smallest one, which
// leaves room for any string after it.
constexpr std::size_t keep_for(std::size_t window_size) {
    return std::max(window_size / 8, kLzwMinWindowSize / 2);
}
static_assert(keep_for(kLzwMinWindowSize) >= kLzwMaxString + 1, "the last string stays in the window");
static_assert(kLzwMinWindowSize - keep_for(kLzwMinWindowSize) >= kLzwMaxString + 1, "room for any string");

// A length with this bit set: the code's string is no longer in the window
// and must be walked through the dictionary. Larger than any length, so the
// one test of a length against the room left catches it too.
constexpr std::uint16_t kStale = 0x8000;
constexpr std::uint16_t kLengthBits = 0x7FFF;

// Once every code up to kLzwLastDictionaryCode is defined the dictionary
// never changes again, and in a large file that is soon: its first few
// kilobytes fill it, and the rest of the file only repeats its strings. So
// every string of the full dictionary is then laid out once in a store of
// its own, small enough to stay in the processor's nearest caches, and the
// strings are copied from there: the loop defines nothing, and no copy
// reads bytes that a copy just before it is still writing, as copies from
// the window do. A dictionary whose strings do not all fit goes on with
// the window.
constexpr std::size_t kFrozenSize = std::size_t{64} << 10;

// Where a stream stands: small enough to be worked on in a copy that stays
// in registers (see LzwExpander::lzexpbf).
struct LzwDecoderState {
    bool first_code_pending = true;             // the next code taken is the stream's first
    int next_free_code = kLzwFirstDictionaryCode;  // the code the next definition receives
    int previous_code = 0;                      // the code expanded last
    std::uint8_t first_char = 0;                // first character of the string expanded last
    std::int64_t bytes_out = 0;                 // bytes written since the stream began
    bool end_seen = false;                      // the end code has been taken
    std::array<std::uint8_t, 2> held_bytes{};   // start of a group whose other bytes have not come
    std::size_t held_count = 0;                 // how many of held_bytes are in use
    bool second_pending = false;                // the second code of the last group is not taken yet
    int second_code = 0;                        // that second code
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();  // at most this many bytes out
    LzwError error = LzwError::none;            // the stream has stopped on this error
    bool clean = true;                          // every code met so far keeps to the format (see below)
    std::size_t previous_offset = kDataStart;   // where in the window the string expanded last starts
    std::size_t previous_length = 0;            // and its length
    bool freeze_tried = false;                  // the full dictionary was offered to the frozen store
    bool frozen = false;                        // and it holds every string of it
};

// Where the window stands.
struct LzwWindowBounds {
    std::size_t used = kDataStart;    // the window is written up to here
    std::size_t handed = kDataStart;  // and handed to the sink up to here
    std::size_t data_end = kDataEnd;  // its data ends here: kDataStart + the window's size
    std::size_t keep = keep_for(kLzwWindowSize);  // bytes it keeps when full
};

// The dictionary, the string stack and the window. Entries stay from one
// stream to the next; a stream that keeps to the format reads only entries
// it has defined itself.
struct LzwTables {
    std::array<std::uint16_t, kCodeCount> prefix_table{};  // code of the string without its last char
    std::array<std::uint8_t, kCodeCount> suffix_table{};   // last char of the string
    // Kept while the stream is clean: its first code is a literal and no
    // code has been above next_free_code, so every prefix is an earlier code
    // of this very stream and no walk can cycle. The string's length (with
    // kStale when the window has lost it), and where in the window it was
    // last written.
    std::array<std::uint16_t, kCodeCount> length_table{};
    std::array<std::uint32_t, kCodeCount> offset_table{};
    // The full dictionary's strings, each once, for a stream with `frozen`
    // set: where each starts in the store and its length (kStale for a code
    // the loop must leave to take_code: the end code, or a string past the
    // chain limit). Left uninitialised like the window: a stream writes them
    // before it sets `frozen`.
    std::array<std::uint32_t, kCodeCount> frozen_offset;
    std::array<std::uint16_t, kCodeCount> frozen_length;
    std::array<std::uint8_t, kFrozenSize + kCopyStep> frozen;
    std::array<std::uint8_t, kStackSize> string_stack{};   // string being unwound, first char on top
    std::size_t stack_count = 0;                           // characters on string_stack
    // The window: literals, data, and the slack a copy may run into, at its
    // largest; bounds.data_end says how much of it a stream uses. Left
    // uninitialised (see LzwExpander::LzwExpander), as every byte handed on
    // or kept has been written first: what a copy reads past a string lands
    // past it, and is written over before it is handed on.
    std::array<std::uint8_t, kDataEnd + kCopyStep> window;
    LzwWindowBounds bounds;

    // The window's first 256 bytes hold every byte value, and each literal
    // code points at its own: set up for every stream, and again when the
    // window moves on, as a stream points each literal at where it last
    // wrote it.
    void set_up_literals() {
        for (int code = 0; code < kLiteralCount; ++code) {
            const auto slot = static_cast<std::size_t>(code);
            window[slot] = static_cast<std::uint8_t>(code);
            length_table[slot] = 1;
            offset_table[slot] = static_cast<std::uint32_t>(code);
        }
    }
};


// input_code and decode_string call no other routine, so entering and
// leaving one of them leaves the trace ring exactly as this does: the name
// in the slot at the position, and the position as it was, unless it was the
// last slot, where stepping forward wraps to 0 and stepping back stops at 0.
// Done here in place of a TraceScope because they run once per code, where
// two calls into the ring cost more than the rest of the work.
void trace_leaf(const char* name) {
    trace::Ring& ring = trace::ring();
    ring.slots[static_cast<std::size_t>(ring.position)] = name;
    if (ring.position == static_cast<int>(trace::kRingSlots) - 1) ring.position = 0;
}

bool stop(LzwDecoderState& d, LzwError error) {
    d.error = error;
    return false;
}

// Takes the next code: the pending second code of the last group, or the
// first code of a group completed from the held bytes and the chunk. Called
// only when a code can be taken.
int input_code(LzwDecoderState& d, const std::uint8_t* chunk, std::size_t& position, std::size_t& left) {
    trace_leaf("input_code");
    if (d.second_pending) {
        d.second_pending = false;
        return d.second_code;
    }
    if (d.held_count == 0) {
        // The usual case: the whole group lies in the chunk.
        const std::uint8_t* group = chunk + position;
        position += 3;
        left -= 3;
        d.second_code = ((group[1] & 0x0F) << 8) | group[2];
        d.second_pending = true;
        return (group[0] << 4) | (group[1] >> 4);
    }
    std::array<std::uint8_t, 3> group{};
    std::size_t have = 0;
    for (; have < d.held_count; ++have) group[have] = d.held_bytes[have];
    for (; have < group.size(); ++have) {
        group[have] = chunk[position++];
        --left;
    }
    d.held_count = 0;
    d.second_code = ((group[1] & 0x0F) << 8) | group[2];
    d.second_pending = true;
    return (group[0] << 4) | (group[1] >> 4);
}

// Hands what the window holds beyond what the sink has had to the sink.
void hand_over(LzwTables& t, ByteSink& out) {
    LzwWindowBounds& b = t.bounds;
    out.write(t.window.data() + b.handed, b.used - b.handed);
    b.handed = b.used;
}

// Makes room for `length` more bytes in the window. When it is full, its
// last `keep` bytes move to its start; the strings that were there are
// pointed at their new place, and those that went are marked stale.
void make_room(LzwDecoderState& d, LzwTables& t, ByteSink& out, std::size_t length) {
    LzwWindowBounds& b = t.bounds;
    if (b.used + length <= b.data_end) return;
    hand_over(t, out);
    const std::size_t keep_from = b.used - b.keep;
    const std::size_t shift = keep_from - kDataStart;
    std::memmove(t.window.data() + kDataStart, t.window.data() + keep_from, b.keep);
    b.used -= shift;
    b.handed = b.used;
    if (!d.clean) return;
    t.set_up_literals();
    for (auto code = static_cast<std::size_t>(kLiteralCount); code < static_cast<std::size_t>(d.next_free_code); ++code) {
        if ((t.length_table[code] & kStale) == 0 && t.offset_table[code] >= keep_from) {
            t.offset_table[code] -= static_cast<std::uint32_t>(shift);
        } else {
            t.length_table[code] |= kStale;
        }
    }
    d.previous_offset -= shift;
}

// The exact walk: pushes the string of `code` onto string_stack from
// `position` upwards, last character first, counting the links. Returns the
// position of the string's first character, or nothing when the walk needs
// more than kLzwMaxLinks links (then nothing may be written of it).
std::optional<std::size_t> decode_string(LzwTables& t, std::size_t position, int code) {
    trace_leaf("decode_string");
    const std::size_t start = position;
    int links = 0;
    while (code >= kLiteralCount) {
        if (++links > kLzwMaxLinks) return std::nullopt;
        t.string_stack[position++] = t.suffix_table[static_cast<std::size_t>(code)];
        code = t.prefix_table[static_cast<std::size_t>(code)];
    }
    t.string_stack[position] = static_cast<std::uint8_t>(code);
    t.stack_count += position - start + 1;
    return position;
}

// The string of a code of a clean stream that the window no longer holds,
// written backwards into `place` through the dictionary. The caller knows
// its length, so the walk needs no counting.
void decode_string(const LzwTables& t, std::uint8_t* place, int code, std::size_t length) {
    trace_leaf("decode_string");
    std::uint8_t* at = place + length - 1;
    while (code >= kLiteralCount) {
        *at-- = t.suffix_table[static_cast<std::size_t>(code)];
        code = t.prefix_table[static_cast<std::size_t>(code)];
    }
    *at = static_cast<std::uint8_t>(code);
}

// Copies `length` bytes from `from` to `to`, 16 at a time, which may write up
// to 15 bytes past them. `from` must end at or before `to`: each step then
// reads the bytes it needs before any step writes over them, and what it
// reads past the string only lands past it.
inline void copy_string(std::uint8_t* to, const std::uint8_t* from, std::size_t length) {
    std::size_t done = 0;
    do {
        std::array<std::uint8_t, kCopyStep> step;
        std::memcpy(step.data(), from + done, kCopyStep);
        std::memcpy(to + done, step.data(), kCopyStep);
        done += kCopyStep;
    } while (done < length);
}

bool room_for(const LzwDecoderState& d, std::size_t length) {
    return static_cast<std::int64_t>(length) <= d.limit - d.bytes_out;
}

// Enters the string just written at the window's end, `length` bytes long,
// as the one expanded last, and defines the next dictionary code: the
// previous string and this one's first character, which lie side by side in
// the window.
inline void define_and_advance(LzwDecoderState& d, LzwTables& t, int code, std::size_t length) {
    LzwWindowBounds& b = t.bounds;
    const std::uint8_t first = t.window[b.used];
    if (d.next_free_code <= kLzwLastDictionaryCode) {
        const auto slot = static_cast<std::size_t>(d.next_free_code);
        t.prefix_table[slot] = static_cast<std::uint16_t>(d.previous_code);
        t.suffix_table[slot] = first;
        t.length_table[slot] = static_cast<std::uint16_t>(d.previous_length + 1);
        t.offset_table[slot] = static_cast<std::uint32_t>(d.previous_offset);
        ++d.next_free_code;
    }
    d.previous_code = code;
    d.first_char = first;
    d.previous_offset = b.used;
    d.previous_length = length;
    d.bytes_out += static_cast<std::int64_t>(length);
    b.used += length;
}

// A code of a clean stream, at most next_free_code: its string is copied
// from where the window holds it, or walked when the window has lost it.
bool expand_clean(LzwDecoderState& d, LzwTables& t, ByteSink& out, int code) {
    LzwWindowBounds& b = t.bounds;
    const auto slot = static_cast<std::size_t>(code);
    const bool not_yet_defined = code == d.next_free_code;
    const std::size_t walked_length =
        not_yet_defined ? d.previous_length : static_cast<std::size_t>(t.length_table[slot] & kLengthBits);
    if (walked_length - 1 > static_cast<std::size_t>(kLzwMaxLinks)) return stop(d, LzwError::chain_limit);
    const std::size_t length = walked_length + (not_yet_defined ? 1 : 0);
    if (!room_for(d, length)) return stop(d, LzwError::over_limit);
    make_room(d, t, out, length);
    std::uint8_t* place = t.window.data() + b.used;
    if (not_yet_defined) {
        // The previous string and its own first character; it ends where
        // this one starts, so the copy reads nothing it writes.
        copy_string(place, t.window.data() + d.previous_offset, walked_length);
        place[walked_length] = t.window[d.previous_offset];
    } else if ((t.length_table[slot] & kStale) != 0) {
        decode_string(t, place, code, length);
        t.length_table[slot] = static_cast<std::uint16_t>(length);
    } else {
        copy_string(place, t.window.data() + t.offset_table[slot], length);
    }
    const std::size_t at = b.used;
    define_and_advance(d, t, code, length);
    // Where it was written last, so the window keeps it longest.
    t.offset_table[slot] = static_cast<std::uint32_t>(at);
    return true;
}

// Expands a code that is neither the stream's first code nor the end code
// and defines the next dictionary code. False when the stream has stopped.
bool expand_code(LzwDecoderState& d, LzwTables& t, ByteSink& out, int code) {
    LzwWindowBounds& b = t.bounds;
    // Above next_free_code, previous_code will name a code this stream never
    // defined.
    if (code > d.next_free_code) d.clean = false;
    if (d.clean) return expand_clean(d, t, out, code);

    // At next_free_code: normally the code about to be defined, whose string
    // is the previous string followed by its own first char.
    const bool not_yet_defined = code >= d.next_free_code;
    const int walked = not_yet_defined ? d.previous_code : code;
    const std::size_t extra = not_yet_defined ? 1 : 0;
    t.stack_count = 0;
    if (not_yet_defined) {
        t.string_stack[0] = d.first_char;
        t.stack_count = 1;
    }
    const std::optional<std::size_t> top = decode_string(t, extra, walked);
    if (!top) return stop(d, LzwError::chain_limit);
    const std::size_t length = t.stack_count;
    if (!room_for(d, length)) return stop(d, LzwError::over_limit);
    make_room(d, t, out, length);
    d.first_char = t.string_stack[*top];
    std::uint8_t* place = t.window.data() + b.used;
    for (std::size_t i = 0; i < length; ++i) place[i] = t.string_stack[*top - i];
    b.used += length;
    d.bytes_out += static_cast<std::int64_t>(length);

    if (d.next_free_code <= kLzwLastDictionaryCode) {
        const auto slot = static_cast<std::size_t>(d.next_free_code);
        t.prefix_table[slot] = static_cast<std::uint16_t>(d.previous_code);
        t.suffix_table[slot] = d.first_char;
        ++d.next_free_code;
    }
    d.previous_code = code;
    return true;
}

// Any code but the stream's first: the end code, or a string to expand.
// False when the stream has ended or stopped.
bool take_code(LzwDecoderState& d, LzwTables& t, ByteSink& out, int code) {
    if (code == kLzwEndCode) {
        d.end_seen = true;
        return false;
    }
    return expand_code(d, t, out, code);
}

// Lays out every string of a clean stream's full dictionary in the frozen
// store, from the window or through the dictionary where the window has
// lost it. False when they do not all fit.
bool freeze(LzwTables& t) {
    std::size_t at = 0;
    for (std::size_t code = 0; code <= static_cast<std::size_t>(kLzwLastDictionaryCode); ++code) {
        const std::size_t length = t.length_table[code] & kLengthBits;
        if (length > static_cast<std::size_t>(kLzwMaxString)) {
            t.frozen_length[code] = kStale;
            continue;
        }
        if (at + length > kFrozenSize) return false;
        std::uint8_t* place = t.frozen.data() + at;
        if ((t.length_table[code] & kStale) != 0) {
            decode_string(t, place, static_cast<int>(code), length);
        } else {
            std::memcpy(place, t.window.data() + t.offset_table[code], length);
        }
        t.frozen_offset[code] = static_cast<std::uint32_t>(at);
        t.frozen_length[code] = static_cast<std::uint16_t>(length);
        at += length;
    }
    t.frozen_length[kLzwEndCode] = kStale;
    return true;
}

// The fast loop of a clean stream: whole groups with at least one byte after
// them (a group's second code is taken only when a byte follows), each code
// copied straight from the window. Anything out of the ordinary (the end
// code, the code about to be defined, a stale or long string, a full window,
// the byte limit near) goes through take_code, with the state stored back
// first. False when the stream has ended or stopped.
// With `kFrozen`, the dictionary is full and every string is copied from
// the frozen store.
template <bool kFrozen>
bool expand_groups(LzwDecoderState& d, LzwTables& t, ByteSink& out, const std::uint8_t* chunk,
                   std::size_t& position, std::size_t& left) {
    trace_leaf("decode_string");
    LzwWindowBounds& b = t.bounds;
    std::uint8_t* window = t.window.data();
    while (left >= 4) {
        // How far this loop may write: the bytes the stream may still give,
        // and the window's space.
        const std::size_t start = b.used;
        const std::size_t end = start + static_cast<std::size_t>(std::min<std::int64_t>(
                                            d.limit - d.bytes_out, static_cast<std::int64_t>(b.data_end - start)));
        std::size_t used = start;
        std::size_t previous_offset = d.previous_offset;
        std::size_t previous_length = d.previous_length;
        int previous_code = d.previous_code;
        int next_free = d.next_free_code;
        // One code the plain way: false to leave the loop with it untaken.
        // Inlined by order: out of line, every capture is reloaded after
        // each copy, and the loop runs at two thirds of its speed.
        const auto fast = [&](int code) __attribute__((always_inline)) {
            if constexpr (kFrozen) {
                const std::size_t length = t.frozen_length[static_cast<std::size_t>(code)];
                if (length > std::min(end - used, static_cast<std::size_t>(kLzwMaxString))) return false;
                copy_string(window + used, t.frozen.data() + t.frozen_offset[static_cast<std::size_t>(code)], length);
                previous_offset = used;
                previous_length = length;
                previous_code = code;
                used += length;
                return true;
            }
            if (code >= next_free) return false;
            // A stale string has a length past any room; a string past the
            // chain limit is for take_code to refuse.
            const std::size_t length = t.length_table[code];
            if (length > std::min(end - used, static_cast<std::size_t>(kLzwMaxString))) return false;
            std::uint8_t* place = window + used;
            copy_string(place, window + t.offset_table[code], length);
            if (next_free <= kLzwLastDictionaryCode) {
                const auto slot = static_cast<std::size_t>(next_free);
                t.prefix_table[slot] = static_cast<std::uint16_t>(previous_code);
                t.suffix_table[slot] = place[0];
                t.length_table[slot] = static_cast<std::uint16_t>(previous_length + 1);
                t.offset_table[slot] = static_cast<std::uint32_t>(previous_offset);
                ++next_free;
            }
            t.offset_table[code] = static_cast<std::uint32_t>(used);
            previous_offset = used;
            previous_length = length;
            previous_code = code;
            used += length;
            return true;
        };
        int untaken = -1;
        bool second_untaken = false;
        while (left >= 4) {
            std::uint32_t bits;
            std::memcpy(&bits, chunk + position, sizeof bits);
            bits = __builtin_bswap32(bits);
            const auto first = static_cast<int>(bits >> 20);
            const auto second = static_cast<int>((bits >> 8) & 0xFFF);
            position += 3;
            left -= 3;
            if (!fast(first)) {
                untaken = first;
                second_untaken = true;
                d.second_code = second;
                break;
            }
            if (!fast(second)) {
                untaken = second;
                break;
            }
        }
        // Stored back, for take_code and for the next call.
        d.bytes_out += static_cast<std::int64_t>(used - start);
        b.used = used;
        d.previous_offset = previous_offset;
        d.previous_length = previous_length;
        d.previous_code = previous_code;
        d.next_free_code = next_free;
        d.first_char = window[previous_offset];
        if (untaken < 0) break;
        d.second_pending = second_untaken;
        if (!take_code(d, t, out, untaken)) return false;
        // The second code of the group, if still to take, goes through the
        // caller, which takes a pending code before anything else; so does
        // everything after a code that has made the stream unclean.
        if (d.second_pending || !d.clean) return true;
        // A full dictionary goes on in the loop that copies from the store.
        if (!kFrozen && d.next_free_code > kLzwLastDictionaryCode) return true;
    }
    return true;
}

// The fast loop that fits the stream: the frozen store's once the
// dictionary is full (offered to the store once), the window's until then.
bool expand_clean_groups(LzwDecoderState& d, LzwTables& t, ByteSink& out, const std::uint8_t* chunk,
                         std::size_t& position, std::size_t& left) {
    if (!d.freeze_tried && d.next_free_code > kLzwLastDictionaryCode) {
        d.freeze_tried = true;
        d.frozen = freeze(t);
    }
    return d.frozen ? expand_groups<true>(d, t, out, chunk, position, left)
                    : expand_groups<false>(d, t, out, chunk, position, left);
}

}  // namespace

// The expander's whole state: the stream's place, beside the tables. One
// block, so that the hot loop reaches every table and the window from one
// base.
struct LzwExpander::State {
    LzwDecoderState decoder;
    LzwTables tables;
};

// Made for overwrite: the dictionary and the bounds get their initial
// values, the window none, so its pages cost nothing until a stream reaches
// them and a kit of small files never pays for a megabyte.
LzwExpander::LzwExpander(std::size_t window_size) : state_(std::make_unique_for_overwrite<State>()) {
    const std::size_t size = std::clamp(window_size, kLzwMinWindowSize, kLzwWindowSize);
    state_->tables.bounds.data_end = kDataStart + size;
    state_->tables.bounds.keep = keep_for(size);
}

LzwExpander::~LzwExpander() = default;

void LzwExpander::lzexpbfi(std::int64_t limit, LzwWalk walk) {
    TraceScope scope("lzexpbfi");
    LzwDecoderState& d = state_->decoder;
    d = LzwDecoderState{};
    d.limit = limit < 0 ? 0 : limit;
    d.clean = walk == LzwWalk::fast;
    LzwTables& t = state_->tables;
    t.bounds.used = kDataStart;
    t.bounds.handed = kDataStart;
    t.set_up_literals();
}

LzwStatus LzwExpander::lzexpbf(ByteSink& out, const std::uint8_t* chunk, std::size_t n) {
    TraceScope scope("lzexpbf");
    LzwTables& t = state_->tables;
    LzwWindowBounds& b = t.bounds;
    if (state_->decoder.end_seen || state_->decoder.error != LzwError::none) {
        return {state_->decoder.bytes_out, state_->decoder.error};
    }
    // Worked on in a local copy, so that it stays in registers across the
    // calls to the trace ring, and stored back at the end of the call.
    LzwDecoderState d = state_->decoder;

    std::size_t position = 0;
    std::size_t left = n;
    while (left > 0) {
        if (!d.second_pending && d.held_count + left < 3) {
            while (left > 0) {
                d.held_bytes[d.held_count++] = chunk[position++];
                --left;
            }
            break;
        }
        if (d.clean && !d.first_code_pending && !d.second_pending && d.held_count == 0 && left >= 4) {
            if (!expand_clean_groups(d, t, out, chunk, position, left)) break;
            continue;
        }
        const int code = input_code(d, chunk, position, left);
        if (d.first_code_pending) {
            // Written as its low eight bits, whatever it is: the first code is
            // never taken for the end code.
            if (!room_for(d, 1)) {
                stop(d, LzwError::over_limit);
                break;
            }
            make_room(d, t, out, 1);
            t.window[b.used] = static_cast<std::uint8_t>(code);
            d.previous_offset = b.used;
            d.previous_length = 1;
            b.used += 1;
            d.bytes_out += 1;
            d.previous_code = code;
            d.first_char = static_cast<std::uint8_t>(code);
            d.first_code_pending = false;
            if (code >= kLiteralCount) d.clean = false;
            continue;
        }
        if (!take_code(d, t, out, code)) break;
    }
    hand_over(t, out);
    state_->decoder = d;
    return {d.bytes_out, d.error};
}

