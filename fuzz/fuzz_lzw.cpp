// The LZW expander on arbitrary streams cut into arbitrary chunks: every way
// of cutting a stream, and both ways of walking the dictionary, must give
// the same bytes, the same count and the same outcome as the whole stream
// handed over at once.
//
// Input: a control byte (limit kind, and whether the expander's window is
// its smallest, which short streams fill and move on, so that strings are
// lost from it and walked again), two bytes of limit, a chunking seed, the
// length of an earlier stream, then that earlier stream (it leaves its
// entries in the tables, as an earlier file of the kit does), then the
// stream under test. A bit of the control byte puts codes that define the
// whole dictionary (drawn from the chunking seed) before the stream under
// test, as the first kilobytes of a large file do: inputs of the fuzzer's
// length never get that far by themselves.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "kit/lzw.h"
#include "kit/memsink.h"

using fuzzcheck::expect;

namespace {

// Large enough for every path of the expander, small enough to keep each
// run fast: a 4 KB stream could otherwise expand to megabytes.
constexpr std::int64_t kMostBytes = std::int64_t{1} << 22;
constexpr std::size_t kHeader = 5;

struct Expansion {
    std::string bytes;
    LzwStatus status;
};

struct Input {
    std::int64_t limit = kMostBytes;
    std::size_t window = kLzwWindowSize;
    std::uint32_t seed = 0;
    const std::uint8_t* earlier = nullptr;
    std::size_t earlier_size = 0;
    const std::uint8_t* stream = nullptr;
    std::size_t stream_size = 0;
    std::vector<std::uint8_t> filled;  // the stream after the codes that fill the dictionary
};

// A clean stream's codes up to a full dictionary: a literal, then each code
// one already defined or the one about to be, two codes to a group.
std::vector<std::uint8_t> fill_dictionary(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int> codes = {static_cast<int>(rng() % 256)};
    for (int next_free = kLzwFirstDictionaryCode; next_free <= kLzwLastDictionaryCode; ++next_free) {
        codes.push_back(static_cast<int>(rng() % static_cast<std::uint32_t>(next_free + 1)));
    }
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < codes.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(codes[i] >> 4));
        bytes.push_back(static_cast<std::uint8_t>(((codes[i] & 0x0F) << 4) | (codes[i + 1] >> 8)));
        bytes.push_back(static_cast<std::uint8_t>(codes[i + 1] & 0xFF));
    }
    return bytes;
}

Input split(const std::uint8_t* data, std::size_t size) {
    Input in;
    if (size < kHeader) {
        in.stream = data;
        in.stream_size = size;
        return in;
    }
    const std::int64_t value = data[1] | (data[2] << 8);
    switch (data[0] % 4) {
        case 0: in.limit = kMostBytes; break;
        case 1: in.limit = value * 64; break;
        case 2: in.limit = value; break;
        default: in.limit = -value; break;
    }
    if ((data[0] / 4) % 2 != 0) in.window = kLzwMinWindowSize;
    in.seed = data[3];
    in.earlier = data + kHeader;
    in.earlier_size = std::min<std::size_t>(data[4], size - kHeader);
    in.stream = in.earlier + in.earlier_size;
    in.stream_size = size - kHeader - in.earlier_size;
    if ((data[0] / 8) % 2 != 0) {
        in.filled = fill_dictionary(in.seed);
        in.filled.insert(in.filled.end(), in.stream, in.stream + in.stream_size);
        in.stream = in.filled.data();
        in.stream_size = in.filled.size();
    }
    return in;
}

// On a new expander: the earlier stream, then the one under test, whole
// (seed 0) or in chunks of sizes drawn from the seed, empty ones included.
Expansion expand(const Input& in, LzwWalk walk, bool chunked) {
    LzwExpander expander(in.window);
    MemorySink earlier;
    expander.lzexpbfi(kMostBytes, walk);
    expander.lzexpbf(earlier, in.earlier, in.earlier_size);

    MemorySink sink;
    expander.lzexpbfi(in.limit, walk);
    LzwStatus status;
    if (!chunked) {
        status = expander.lzexpbf(sink, in.stream, in.stream_size);
    } else {
        std::mt19937 rng(in.seed);
        std::size_t at = 0;
        while (at < in.stream_size) {
            std::size_t n = std::min<std::size_t>(rng() % 8 == 0 ? 0 : 1 + rng() % 7, in.stream_size - at);
            if (rng() % 16 == 0) n = in.stream_size - at;
            status = expander.lzexpbf(sink, in.stream + at, n);
            at += n;
        }
        // Chunks after the stream has been used up change nothing.
        LzwStatus again = expander.lzexpbf(sink, in.stream, 0);
        expect(again.bytes_out == status.bytes_out && again.error == status.error, "an empty chunk changed the state");
    }
    return {sink.take(), status};
}

void expect_same(const Expansion& a, const Expansion& b, const char* what) {
    expect(a.bytes == b.bytes, what);
    expect(a.status.bytes_out == b.status.bytes_out, what);
    expect(a.status.error == b.status.error, what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = split(data, size);
    const Expansion whole = expand(in, LzwWalk::fast, false);
    expect(static_cast<std::int64_t>(whole.bytes.size()) == whole.status.bytes_out, "count is not the bytes written");
    expect(whole.status.bytes_out <= std::max<std::int64_t>(in.limit, 0), "the byte limit was passed");
    if (in.stream_size == 0) expect(whole.status.bytes_out == 0, "bytes from an empty stream");

    expect_same(whole, expand(in, LzwWalk::fast, true), "chunked expansion differs from whole");
    expect_same(whole, expand(in, LzwWalk::exact, false), "exact walk differs from fast walk");
    expect_same(whole, expand(in, LzwWalk::exact, true), "chunked exact walk differs");
    return 0;
}
