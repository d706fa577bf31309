// The checksum of whole periods of the weights, the bulk of any large file.
// Each weight meets the bytes of its own column: the byte at column c of
// every period gets the same weight. So the bytes of a column are first
// added up across a few periods, with additions only, and each column's sum
// is weighed once: a multiply for every few periods instead of one a byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "checksum/weighted_sum.h"

namespace tally {

// Most periods summed in one go: each is a stream of loads of its own, and a
// few streams keep the memory busy without the prefetcher losing track.
// The column sums stay within 16 bits: 8 bytes of -128 to 127 each.
inline constexpr std::size_t kMaxRows = 8;

// Sum of data[r * kGeneratorPeriod + c] * weights[(first + c) mod period] for
// every row r below `rows` (1..kMaxRows) and column c below kGeneratorPeriod,
// each byte taken as a signed 8-bit value, wrapping modulo 2^32: the same as
// weighted_sum over each of the rows periods in turn, starting at weight
// `first`. Runs the fastest kernel the processor has.
std::uint32_t period_sum(const unsigned char* data, std::size_t rows, const Weights& weights, std::size_t first);

using PeriodSumKernel = std::uint32_t (*)(const unsigned char*, std::size_t, const Weights&, std::size_t);
struct NamedPeriodKernel {
    const char* name;
    PeriodSumKernel run;
};
// The kernels this processor can run, plainest first, fastest last; the
// plain one is written for the compiler to vectorize on any processor.
std::vector<NamedPeriodKernel> usable_period_kernels();

}  // namespace tally
