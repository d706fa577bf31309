// What the vector kernels of the checksum share: the sum of a vector's
// 32-bit lanes, and a prefetch that keeps loads from scattered pages
// streaming.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)

#include <cstdint>

#include <immintrin.h>

namespace tally {

// Mapped file pages lie scattered in memory, and the processor's own
// prefetcher stops at each page border; asking `Ahead` bytes ahead keeps
// the loads streaming. A prefetch never faults, so it may point past the
// data (the address is made as a number, as a pointer must not go there).
template <std::uintptr_t Ahead>
[[gnu::always_inline]] inline void prefetch_ahead(const unsigned char* at) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(at) + Ahead), _MM_HINT_T0);
}

// The lanes added up, wrapping like the checksum.
template <typename Lanes>
std::uint32_t add_lanes(const Lanes& lanes) {
    std::uint32_t total = 0;
    for (std::uint32_t lane : lanes) total += lane;
    return total;
}

}  // namespace tally

#endif
