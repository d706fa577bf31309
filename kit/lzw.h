// The LZW expander: turns a compressed file's stored bytes back into the
// file, fed chunk by chunk as extraction reads them from the volume files.
// It knows nothing of files, volumes or the console: bytes come in as
// chunks, expanded bytes go out through a ByteSink, and failures come back
// as a status for the caller to report.
//
// The stream: 12-bit codes, two per three-byte group, most significant bits
// first. 0-255 are literals, 256-4094 dictionary codes defined in order as
// the stream expands, 4095 the end code. There is no header, no length and
// no reset code; each stream builds its dictionary from nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "kit/bytesink.h"

// Limits of the stream format, shared by the expander and the compressor.
inline constexpr int kLzwFirstDictionaryCode = 256;
inline constexpr int kLzwLastDictionaryCode = 4094;
inline constexpr int kLzwEndCode = 4095;
// A walk through the dictionary that needs more links than this is fatal:
// it bounds every string (3001 characters, one more for a code not yet
// defined) and ends the cycles that only a corrupt stream can make.
inline constexpr int kLzwMaxLinks = 3000;
// The longest string any code may expand to without hitting the limit.
inline constexpr int kLzwMaxString = kLzwMaxLinks + 1;

// The expanded bytes pass through a window of this size, from which the
// strings of a stream that keeps to the format are copied (see lzw.cpp).
inline constexpr std::size_t kLzwWindowSize = std::size_t{1} << 20;
inline constexpr std::size_t kLzwMinWindowSize = 8192;

// Printed by the caller, in both languages, when the chain limit is hit.
inline constexpr char kExpansionFatalMessage[] = "fatal error during code expansion\n";

enum class LzwError {
    none,         // the stream goes on, or has ended with its end code
    chain_limit,  // a string needed more than kLzwMaxLinks links: nothing of it was written
    over_limit,   // the string would have passed the byte limit: nothing of it was written
};

struct LzwStatus {
    std::int64_t bytes_out = 0;       // bytes handed to the sink since the stream began
    LzwError error = LzwError::none;  // once set, the stream stays stopped until lzexpbfi
};

// How strings are expanded. `fast`, while the stream keeps to the format,
// copies each string from where it was last written, which the expander's
// window still holds (or walks the dictionary once for a string the window
// has lost), and falls back to `exact` once the stream does not keep to the
// format. `exact` always unwinds the string through the string stack,
// counting links; it is kept as the reference the fast way is tested
// against.
enum class LzwWalk { fast, exact };

// One expander: its dictionary, string stack and window, and the stream it
// is in. A program keeps one for its run: the dictionary is not cleared
// between streams (a stream that does not keep to the format may read what
// an earlier one left, and expands as it always has), and the window is paid
// for once. One stream at a time.
class LzwExpander {
public:
    // The window's size is clamped to kLzwMinWindowSize..kLzwWindowSize. The
    // programs take the largest; the tests and the fuzzer take the smallest,
    // so that short streams fill it, move it on and lose strings from it,
    // which ordinary files do only after a megabyte.
    explicit LzwExpander(std::size_t window_size = kLzwWindowSize);
    ~LzwExpander();
    LzwExpander(const LzwExpander&) = delete;
    LzwExpander& operator=(const LzwExpander&) = delete;

    // Starts a new stream. The expander never hands more than `limit` bytes
    // of it to the sink (a negative limit counts as 0).
    void lzexpbfi(std::int64_t limit = std::numeric_limits<std::int64_t>::max(), LzwWalk walk = LzwWalk::fast);

    // Expands as much of the stream as `chunk` completes, writing to `out`.
    // Chunk borders may fall anywhere; the rest of an incomplete group is
    // awaited in the next call. After the end code, or after an error,
    // chunks are ignored and the same status comes back.
    LzwStatus lzexpbf(ByteSink& out, const std::uint8_t* chunk, std::size_t n);

private:
    struct State;  // the decoder's place, its tables and its window (lzw.cpp)
    std::unique_ptr<State> state_;
};
