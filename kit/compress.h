// The compressor for the installer's LZW stream format: literals 0-255,
// dictionary codes 256-4094 defined in order, then the full dictionary kept
// until the end code 4095; two 12-bit codes per three bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bytesink.h"

class LzwCompressor {
public:
    LzwCompressor();

    // Compresses the next bytes of the stream; a stream may be fed in as
    // many pieces as it likes.
    void write(ByteSink& out, const std::uint8_t* data, std::size_t n);
    // Ends the stream: its last string, then the end code's group. The
    // compressor is then ready for a new stream. An empty stream is empty.
    void finish(ByteSink& out);

    // Once the dictionary is full, input is matched a block at a time, cut
    // into this many pieces of kSegment bytes matched side by side (see
    // match_block); each goes on kOverlap bytes into the next piece.
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kSegment = 4096;
    static constexpr std::size_t kOverlap = 512;
    static constexpr std::size_t kBlock = kLanes * kSegment;

    static constexpr std::size_t kCodeCount = 4096;
    static constexpr std::size_t kByteValues = 256;
    // No code is a child: codes of 256 and up are the only children.
    static constexpr std::uint16_t kNoChild = 0;

private:

    void start_stream();
    void emit(ByteSink& out, int code);
    void emit_all(ByteSink& out, const std::uint16_t* codes, std::size_t n);
    std::size_t fill_dictionary(ByteSink& out, const std::uint8_t* data, std::size_t i, std::size_t n);
    std::size_t match_block(ByteSink& out, const std::uint8_t* data, std::size_t i);
    std::size_t match_plain(ByteSink& out, const std::uint8_t* data, std::size_t i, std::size_t end);

    // The dictionary as a direct table: the code of the string of code c
    // followed by byte b at [c * 256 + b], or kNoChild. Strings at the
    // expander's chain limit get no children, so they are never extended.
    std::vector<std::uint16_t> children_;
    // The entries of children_ set in this stream, cleared at its end:
    // cheaper than clearing the whole table for each of many small files.
    std::vector<std::uint32_t> defined_;

    // What each lane found in the last block, kSegment + kOverlap entries
    // a lane: the codes of the strings it ended, and where the string after
    // each one starts.
    std::vector<std::uint16_t> lane_codes_;
    std::vector<std::uint16_t> lane_starts_;
    std::vector<std::uint16_t> pending_;  // codes found by the plain loop, not yet emitted

    int current_ = -1;         // code of the string matched so far, -1 before the first byte
    int current_length_ = 0;   // its length in bytes, while the dictionary is filling
    int next_code_ = 0;        // the code the next definition receives (the expander's next_free_code)
    int held_code_ = -1;       // first code of a group whose second has not come, or -1
};

// The whole of `data` as one stream.
std::string lzw_compress(std::string_view data);
