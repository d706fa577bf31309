// The kit tool's compressor, checked by expanding its output with the
// installer's expander.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/lzw.h"
#include "kit/memsink.h"
#include "kit/compress.h"

namespace {

LzwStatus expand_into(std::string& out, const std::string& stream) {
    MemorySink sink;
    LzwExpander expander;
    expander.lzexpbfi();
    LzwStatus status;
    for (std::size_t at = 0; at < stream.size(); at += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, stream.size() - at);
        status = expander.lzexpbf(sink, reinterpret_cast<const std::uint8_t*>(stream.data() + at), n);
    }
    out = sink.take();
    return status;
}

// Codes of a stream, in order, up to and including the first end code.
std::vector<int> codes_of(const std::string& stream) {
    std::vector<int> codes;
    for (std::size_t i = 0; i + 1 < stream.size(); i += 3) {
        const auto b0 = static_cast<std::uint8_t>(stream[i]);
        const auto b1 = static_cast<std::uint8_t>(stream[i + 1]);
        codes.push_back((b0 << 4) | (b1 >> 4));
        if (codes.back() == kLzwEndCode) break;
        if (i + 2 >= stream.size()) break;
        codes.push_back(((b1 & 0x0F) << 8) | static_cast<std::uint8_t>(stream[i + 2]));
        if (codes.back() == kLzwEndCode) break;
    }
    return codes;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

std::string text_like(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<std::string> words = {"the ", "kit ", "installer ", "reads ", "each ", "volume ",
                                            "fran\x87" "ais ", "file ", "\r\n", "of ", "disk ", "12345 "};
    std::string s;
    while (s.size() < n) s += words[rng() % words.size()];
    s.resize(n);
    return s;
}

// An encoder as plain as it can be: the dictionary as a map from a string's
// code and next byte to the longer string's code, one byte at a time.
std::string reference_compress(const std::string& data) {
    if (data.empty()) return "";
    std::unordered_map<int, int> dictionary;
    std::vector<int> length(kLzwEndCode + 1, 1);
    std::vector<int> codes;
    int current = static_cast<std::uint8_t>(data[0]);
    int next_code = kLzwFirstDictionaryCode;
    for (std::size_t i = 1; i < data.size(); ++i) {
        const int byte = static_cast<std::uint8_t>(data[i]);
        const auto found = dictionary.find(current << 8 | byte);
        if (found != dictionary.end()) {
            current = found->second;
            continue;
        }
        codes.push_back(current);
        if (next_code <= kLzwLastDictionaryCode) {
            // Defined in the expander either way; matched only below the chain limit.
            if (length[current] < kLzwMaxString) dictionary[current << 8 | byte] = next_code;
            length[next_code] = length[current] + 1;
            ++next_code;
        }
        current = byte;
    }
    codes.push_back(current);
    codes.push_back(kLzwEndCode);
    if (codes.size() % 2 != 0) codes.push_back(kLzwEndCode);
    std::string out;
    for (std::size_t i = 0; i < codes.size(); i += 2) {
        out += static_cast<char>(codes[i] >> 4);
        out += static_cast<char>(((codes[i] & 0x0F) << 4) | (codes[i + 1] >> 8));
        out += static_cast<char>(codes[i + 1] & 0xFF);
    }
    return out;
}

// The same stream, fed in pieces of mixed sizes: tiny ones, and ones that
// hold several of the compressor's blocks.
std::string compress_in_pieces(LzwCompressor& compressor, const std::string& data, std::uint32_t seed) {
    std::mt19937 rng(seed);
    MemorySink sink;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t most = rng() % 3 == 0 ? 7 : 3 * LzwCompressor::kBlock + 100;
        const std::size_t n = std::min<std::size_t>(1 + rng() % most, data.size() - at);
        compressor.write(sink, reinterpret_cast<const std::uint8_t*>(data.data() + at), n);
        at += n;
    }
    compressor.finish(sink);
    return sink.take();
}

// The fast matching (a direct table, and lanes matched side by side once the
// dictionary is full) gives the plain encoder's stream byte for byte: on
// text, where the lanes meet at once, on runs, where strings grow to the
// chain limit and lanes may never meet, and on data that switches between
// the two inside a block.
TEST(LzwCompressor, GivesThePlainEncodersStream) {
    struct Case {
        const char* what;
        std::string data;
    };
    const std::size_t block = LzwCompressor::kBlock;
    std::mt19937 rng(8);
    std::string runs;
    while (runs.size() < 6 * block) runs += std::string(1 + rng() % 9000, static_cast<char>('a' + rng() % 2));
    std::string mixed;
    while (mixed.size() < 12 * block) {
        mixed += rng() % 2 == 0 ? std::string(rng() % 5000, 'q') : random_bytes(rng() % 5000, static_cast<std::uint32_t>(rng()));
    }
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "Z"},
        {"text, blocks and a tail", text_like(7 * block + 5, 9)},
        {"text, whole blocks after the dictionary filled", text_like(20 * block, 10)},
        {"random", random_bytes(6 * block + 1, 11)},
        {"three letters", [&] { std::string s(8 * block, 'a'); for (char& c : s) c = static_cast<char>('a' + rng() % 3); return s; }()},
        {"one byte value", std::string(5 * block + 3, 'A')},
        {"runs around the chain limit", runs},
        {"runs and noise", mixed},
    };
    LzwCompressor compressor;  // one for all, as for the files of a kit
    for (const Case& c : cases) {
        const std::string expected = reference_compress(c.data);
        EXPECT_TRUE(lzw_compress(c.data) == expected) << c.what;
        EXPECT_TRUE(compress_in_pieces(compressor, c.data, 12) == expected) << c.what;
    }
}

TEST(LzwCompressor, MatchesTheWorkedStream) {
    const std::string abab = lzw_compress("ABAB");
    EXPECT_EQ(abab, std::string("\x04\x10\x42\x10\x0F\xFF", 6));
    // An even number of data codes: the end code's group follows.
    const std::string aaa = lzw_compress("AAA");
    EXPECT_EQ(aaa, std::string("\x04\x11\x00\xFF\xFF\xFF", 6));
}

TEST(LzwCompressor, RoundTrips) {
    struct Case {
        const char* what;
        std::string data;
    };
    std::string runs;
    for (int i = 0; i < 40; ++i) runs += std::string(static_cast<std::size_t>(1000 + 997 * i), static_cast<char>('a' + i % 3));
    const std::vector<Case> cases = {
        {"empty", ""},
        {"one byte", "Z"},
        {"two bytes", "ZZ"},
        {"every byte value", [] { std::string s; for (int i = 0; i < 256; ++i) s += static_cast<char>(i); return s; }()},
        {"random", random_bytes(200000, 1)},
        {"text", text_like(400000, 2)},
        {"short runs", runs},
        // Long enough for the strings of a run to reach the chain limit and
        // then go on at it for a while.
        {"a run far past the chain limit", std::string(6'000'000, 'A')},
        {"a two-byte pattern past the chain limit", [] { std::string s; for (int i = 0; i < 3'000'000; ++i) s += "xy"; return s; }()},
    };
    for (const Case& c : cases) {
        const std::string stream = lzw_compress(c.data);
        std::string back;
        const LzwStatus status = expand_into(back, stream);
        EXPECT_EQ(status.error, LzwError::none) << c.what;
        EXPECT_EQ(status.bytes_out, static_cast<std::int64_t>(c.data.size())) << c.what;
        EXPECT_TRUE(back == c.data) << c.what;
        if (c.data.empty()) {
            EXPECT_TRUE(stream.empty());
            continue;
        }
        // The end code is there and nothing but padding follows it.
        const std::vector<int> codes = codes_of(stream);
        ASSERT_FALSE(codes.empty()) << c.what;
        EXPECT_EQ(codes.back(), kLzwEndCode) << c.what;
        // Whole groups only: the data codes in pairs, the end code completing
        // the last pair or in a group of its own.
        const std::size_t data_codes = codes.size() - 1;
        EXPECT_EQ(stream.size(), 3 * ((data_codes + 2) / 2)) << c.what;
    }
}

TEST(LzwCompressor, CompressesTextAndRuns) {
    EXPECT_LT(lzw_compress(text_like(100000, 3)).size(), 100000u * 6 / 10);
    EXPECT_LT(lzw_compress(std::string(100000, 'A')).size(), 2000u);
}

TEST(LzwCompressor, FeedingInPiecesGivesTheSameStream) {
    const std::string data = text_like(50000, 4) + std::string(20000, 'q') + random_bytes(3000, 5);
    const std::string whole = lzw_compress(data);
    std::mt19937 rng(6);
    MemorySink sink;
    LzwCompressor compressor;
    for (int stream = 0; stream < 2; ++stream) {  // the second one checks the restart
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % 700, data.size() - at);
            compressor.write(sink, reinterpret_cast<const std::uint8_t*>(data.data() + at), n);
            at += n;
        }
        compressor.finish(sink);
        EXPECT_TRUE(sink.take() == whole) << "stream " << stream;
    }
}

}  // namespace
