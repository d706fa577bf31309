#include "kit/compress.h"

#include <algorithm>

#include "kit/lzw.h"
#include "kit/memsink.h"

LzwCompressor::LzwCompressor()
    : children_(kCodeCount * kByteValues, kNoChild),
      lane_codes_(kLanes * (kSegment + kOverlap)),
      lane_starts_(kLanes * (kSegment + kOverlap)),
      pending_(kBlock) {
    defined_.reserve(static_cast<std::size_t>(kLzwLastDictionaryCode - kLzwFirstDictionaryCode + 1));
    start_stream();
}

void LzwCompressor::start_stream() {
    for (std::uint32_t slot : defined_) children_[slot] = kNoChild;
    defined_.clear();
    current_ = -1;
    current_length_ = 0;
    next_code_ = kLzwFirstDictionaryCode;
    held_code_ = -1;
}

void LzwCompressor::emit(ByteSink& out, int code) {
    if (held_code_ < 0) {
        held_code_ = code;
        return;
    }
    std::uint8_t* group = out.reserve(3);
    group[0] = static_cast<std::uint8_t>(held_code_ >> 4);
    group[1] = static_cast<std::uint8_t>(((held_code_ & 0x0F) << 4) | (code >> 8));
    group[2] = static_cast<std::uint8_t>(code & 0xFF);
    out.commit(3);
    held_code_ = -1;
}

void LzwCompressor::emit_all(ByteSink& out, const std::uint16_t* codes, std::size_t n) {
    std::size_t i = 0;
    if (n > 0 && held_code_ >= 0) emit(out, codes[i++]);
    constexpr std::size_t kMostGroups = ByteSink::kMinReserve / 3;
    while (n - i >= 2) {
        const std::size_t groups = std::min((n - i) / 2, kMostGroups);
        std::uint8_t* group = out.reserve(3 * groups);
        for (std::size_t g = 0; g < groups; ++g, i += 2, group += 3) {
            const unsigned first = codes[i];
            const unsigned second = codes[i + 1];
            group[0] = static_cast<std::uint8_t>(first >> 4);
            group[1] = static_cast<std::uint8_t>(((first & 0x0F) << 4) | (second >> 8));
            group[2] = static_cast<std::uint8_t>(second & 0xFF);
        }
        out.commit(3 * groups);
    }
    if (i < n) held_code_ = codes[i];
}

// Until the dictionary is full, every string that ends defines a code.
std::size_t LzwCompressor::fill_dictionary(ByteSink& out, const std::uint8_t* data, std::size_t i, std::size_t n) {
    // Worked on in locals so they stay in registers: the sink's calls could
    // otherwise make the compiler store them back after every byte.
    std::uint16_t* children = children_.data();
    int current = current_;
    int current_length = current_length_;
    int next_code = next_code_;
    for (; i < n && next_code <= kLzwLastDictionaryCode; ++i) {
        const std::uint8_t byte = data[i];
        const std::size_t slot = static_cast<std::size_t>(current) * kByteValues + byte;
        const std::uint16_t child = children[slot];
        if (child != kNoChild) {
            current = child;
            ++current_length;
            continue;
        }
        emit(out, current);
        // The expander defines this same string now, in this same order,
        // whether or not it can ever be matched. A string at its chain limit
        // gets no child, so no code this compressor emits can be refused.
        if (current_length < kLzwMaxString) {
            children[slot] = static_cast<std::uint16_t>(next_code);
            defined_.push_back(static_cast<std::uint32_t>(slot));
        }
        ++next_code;
        current = byte;
        current_length = 1;
    }
    current_ = current;
    current_length_ = current_length;
    next_code_ = next_code;
    return i;
}

// With the dictionary full, the plain way: one string after the other.
std::size_t LzwCompressor::match_plain(ByteSink& out, const std::uint8_t* data, std::size_t i, std::size_t end) {
    const std::uint16_t* children = children_.data();
    std::uint16_t* codes = pending_.data();
    std::size_t count = 0;
    auto current = static_cast<unsigned>(current_);
    for (; i < end; ++i) {
        const unsigned byte = data[i];
        const unsigned child = children[current * kByteValues + byte];
        if (child != kNoChild) {
            current = child;
            continue;
        }
        codes[count++] = static_cast<std::uint16_t>(current);
        // Whole blocks come through match_block; a block that falls back
        // here ends before pending_ does.
        if (count == pending_.size()) {
            emit_all(out, codes, count);
            count = 0;
        }
        current = byte;
    }
    emit_all(out, codes, count);
    current_ = static_cast<int>(current);
    return i;
}

namespace {

// One byte more for lane `lane`, at `t` bytes into its piece, with no branch
// on whether a string ends: the code and the next start are always stored,
// and kept by moving the count on.
template <std::size_t lane>
[[gnu::always_inline]] inline void step(unsigned& current, std::size_t& count, std::size_t t,
                                        const std::uint8_t* block, const std::uint16_t* children,
                                        std::uint16_t* codes, std::uint16_t* starts) {
    constexpr std::size_t kEntries = LzwCompressor::kSegment + LzwCompressor::kOverlap;
    const unsigned byte = block[lane * LzwCompressor::kSegment + t];
    const unsigned child = children[current * LzwCompressor::kByteValues + byte];
    codes[lane * kEntries + count] = static_cast<std::uint16_t>(current);
    starts[lane * kEntries + count] = static_cast<std::uint16_t>(t);
    // 1 for no child (0), else 0: arithmetic, as a branch here would be
    // mispredicted at the end of nearly every string.
    count += (child - 1) >> 31;
    current = child != 0 ? child : byte;
}

}  // namespace

// With the dictionary full, kBlock bytes at a time. Matching one string
// after the other waits on a table load for every byte, each address
// depending on the load before it; so the block is cut into kLanes pieces,
// each matched from its own start as if a string began there, and the
// lanes' loads overlap. Only the first lane starts where the stream really
// is; a later lane is right from the first place where the lane before it,
// once known right, also starts a string (the match from there on depends
// on nothing before it). Each lane goes kOverlap bytes into the next piece to
// find that place; ordinary data finds it within a few strings. Where it is
// not found, the rest of the block is matched the plain way: the output is
// the same bytes in every case.
std::size_t LzwCompressor::match_block(ByteSink& out, const std::uint8_t* data, std::size_t i) {
    static_assert(kLanes == 4, "match_block steps four lanes");
    static_assert(kSegment + kOverlap <= 65536, "starts are 16-bit");
    static_assert(kNoChild == 0, "step takes a child of 0 for none");
    const std::uint16_t* children = children_.data();
    const std::uint8_t* block = data + i;
    std::uint16_t* codes = lane_codes_.data();
    std::uint16_t* starts = lane_starts_.data();
    // Each lane in locals of its own, so that all four stay in registers.
    auto current0 = static_cast<unsigned>(current_);
    unsigned current1 = block[kSegment];
    unsigned current2 = block[2 * kSegment];
    unsigned current3 = block[3 * kSegment];
    std::size_t count0 = 0;
    std::size_t count1 = 0;
    std::size_t count2 = 0;
    std::size_t count3 = 0;
    step<0>(current0, count0, 0, block, children, codes, starts);
    for (std::size_t t = 1; t < kSegment; ++t) {
        step<0>(current0, count0, t, block, children, codes, starts);
        step<1>(current1, count1, t, block, children, codes, starts);
        step<2>(current2, count2, t, block, children, codes, starts);
        step<3>(current3, count3, t, block, children, codes, starts);
    }
    for (std::size_t t = kSegment; t < kSegment + kOverlap; ++t) {
        step<0>(current0, count0, t, block, children, codes, starts);
        step<1>(current1, count1, t, block, children, codes, starts);
        step<2>(current2, count2, t, block, children, codes, starts);
    }
    const std::array<unsigned, kLanes> current = {current0, current1, current2, current3};
    const std::array<std::size_t, kLanes> count = {count0, count1, count2, count3};
    // Bytes each lane has gone through from its first.
    const std::array<std::size_t, kLanes> covered = {kSegment + kOverlap, kSegment + kOverlap, kSegment + kOverlap,
                                                     kSegment};

    // Lane l's entry k: the code of a string it ended, and where the string
    // after it starts, counted from the lane's first byte.
    constexpr std::size_t kEntries = kSegment + kOverlap;
    const auto lane_codes = [&](std::size_t l) { return codes + l * kEntries; };
    const auto lane_starts = [&](std::size_t l) { return starts + l * kEntries; };
    std::size_t from = 0;  // the first entry of lane l known right
    for (std::size_t l = 0; l + 1 < kLanes; ++l) {
        const std::uint16_t* own = lane_starts(l);
        const std::uint16_t* next = lane_starts(l + 1);
        // Lane l + 1's first byte, in lane l's count.
        constexpr std::size_t kNextStart = kSegment;
        std::size_t j = from;
        while (j < count[l] && own[j] < kNextStart) ++j;
        // Where both lanes start a string: the next lane's first byte, or
        // one of the starts it found.
        bool met = false;
        std::size_t next_from = 0;
        for (std::size_t m = 0; j < count[l]; ++j) {
            const std::size_t start = own[j] - kNextStart;
            if (start == 0) {
                met = true;
                break;
            }
            while (m < count[l + 1] && next[m] < start) ++m;
            if (m < count[l + 1] && next[m] == start) {
                met = true;
                next_from = m + 1;
                break;
            }
        }
        if (!met) {
            emit_all(out, lane_codes(l) + from, count[l] - from);
            current_ = static_cast<int>(current[l]);
            return match_plain(out, data, i + l * kSegment + covered[l], i + kBlock);
        }
        emit_all(out, lane_codes(l) + from, j + 1 - from);
        from = next_from;
    }
    emit_all(out, lane_codes(kLanes - 1) + from, count[kLanes - 1] - from);
    current_ = static_cast<int>(current[kLanes - 1]);
    return i + kBlock;
}

void LzwCompressor::write(ByteSink& out, const std::uint8_t* data, std::size_t n) {
    if (n == 0) return;
    std::size_t i = 0;
    if (current_ < 0) {
        current_ = data[i++];
        current_length_ = 1;
    }
    i = fill_dictionary(out, data, i, n);
    if (next_code_ <= kLzwLastDictionaryCode) return;
    while (n - i >= kBlock) i = match_block(out, data, i);
    match_plain(out, data, i, n);
}

void LzwCompressor::finish(ByteSink& out) {
    if (current_ >= 0) {
        emit(out, current_);
        if (held_code_ >= 0) {
            // The last data code opens a group: the end code completes it.
            emit(out, kLzwEndCode);
        } else {
            // The last data code closes a group; the expander takes a group's
            // second code only when a byte follows, so the end code's own
            // group always comes after it.
            emit(out, kLzwEndCode);
            emit(out, kLzwEndCode);
        }
    }
    start_stream();
}

std::string lzw_compress(std::string_view data) {
    MemorySink sink;
    LzwCompressor compressor;
    compressor.write(sink, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    compressor.finish(sink);
    return sink.take();
}
