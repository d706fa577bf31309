#include "checksum/period_sum.h"

#include <array>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "checksum/vector_lanes.h"

namespace tally {

namespace {

static_assert(kMaxRows * 128 <= -std::numeric_limits<std::int16_t>::min(), "a column sum fits in 16 bits");
// A 16-bit multiply-add pairs two products of a column sum and a weight.
static_assert(2 * static_cast<std::int64_t>(kMaxRows) * 128 * 32767 <= std::numeric_limits<std::int32_t>::max());

// Columns are taken 64 at a time: a cache line of every row.
constexpr std::size_t kBlock = 64;

// A column kernel: the sum of column_sum(c) * weight[c] for c below
// `columns`, where column_sum(c) adds data[r * kGeneratorPeriod + c] over
// the rows. Products are added with the checksum's wrap-around.
using ColumnKernel = std::uint32_t (*)(const unsigned char*, std::size_t, const std::int16_t*, std::size_t);

// Columns one at a time: the tail of every kernel.
std::uint32_t plain_columns_tail(const unsigned char* data, std::size_t rows, const std::int16_t* weight,
                                 std::size_t columns) {
    std::uint32_t total = 0;
    for (std::size_t c = 0; c < columns; ++c) {
        std::int32_t column = 0;
        for (std::size_t r = 0; r < rows; ++r) column += static_cast<std::int8_t>(data[r * kGeneratorPeriod + c]);
        total += static_cast<std::uint32_t>(column * weight[c]);
    }
    return total;
}

std::uint32_t plain_columns(const unsigned char* data, std::size_t rows, const std::int16_t* weight,
                            std::size_t columns) {
    std::uint32_t total = 0;
    std::size_t c = 0;
    for (; c + kBlock <= columns; c += kBlock) {
        std::array<std::int16_t, kBlock> sums{};
        for (std::size_t r = 0; r < rows; ++r) {
            const unsigned char* row = data + r * kGeneratorPeriod + c;
            for (std::size_t j = 0; j < kBlock; ++j) {
                sums[j] = static_cast<std::int16_t>(sums[j] + static_cast<std::int8_t>(row[j]));
            }
        }
        for (std::size_t j = 0; j < kBlock; ++j) total += static_cast<std::uint32_t>(sums[j] * weight[c + j]);
    }
    return total + plain_columns_tail(data + c, rows, weight + c, columns - c);
}

#if defined(__x86_64__) && defined(__GNUC__)

// The rows of a period lie 32 KiB apart, each in pages of its own that a
// file mapping scatters in memory: the next page of each row is asked for
// while this one is read, which keeps all the rows streaming.
constexpr std::uintptr_t kPrefetchAhead = 4096;

// Every x86-64 has SSE2. It has no instruction to widen bytes with their
// sign, so each byte is paired with itself and shifted back down. The sums
// are named one by one: kept in an array, they would live in memory.
[[gnu::always_inline]] inline void sse2_add_row(__m128i& low, __m128i& high, const unsigned char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    low = _mm_add_epi16(low, _mm_srai_epi16(_mm_unpacklo_epi8(bytes, bytes), 8));
    high = _mm_add_epi16(high, _mm_srai_epi16(_mm_unpackhi_epi8(bytes, bytes), 8));
}

[[gnu::always_inline]] inline __m128i sse2_weigh(__m128i total, __m128i low, __m128i high, const std::int16_t* w) {
    total = _mm_add_epi32(total, _mm_madd_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))));
    return _mm_add_epi32(total, _mm_madd_epi16(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8))));
}

std::uint32_t sse2_columns(const unsigned char* data, std::size_t rows, const std::int16_t* weight,
                           std::size_t columns) {
    __m128i total = _mm_setzero_si128();
    std::size_t c = 0;
    for (; c + kBlock <= columns; c += kBlock) {
        __m128i low0 = _mm_setzero_si128(), high0 = _mm_setzero_si128();
        __m128i low1 = _mm_setzero_si128(), high1 = _mm_setzero_si128();
        __m128i low2 = _mm_setzero_si128(), high2 = _mm_setzero_si128();
        __m128i low3 = _mm_setzero_si128(), high3 = _mm_setzero_si128();
        const unsigned char* row = data + c;
        for (std::size_t r = 0; r < rows; ++r, row += kGeneratorPeriod) {
            prefetch_ahead<kPrefetchAhead>(row);
            sse2_add_row(low0, high0, row);
            sse2_add_row(low1, high1, row + 16);
            sse2_add_row(low2, high2, row + 32);
            sse2_add_row(low3, high3, row + 48);
        }
        total = sse2_weigh(total, low0, high0, weight + c);
        total = sse2_weigh(total, low1, high1, weight + c + 16);
        total = sse2_weigh(total, low2, high2, weight + c + 32);
        total = sse2_weigh(total, low3, high3, weight + c + 48);
    }
    std::array<std::uint32_t, 4> lanes{};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes.data()), total);
    return add_lanes(lanes) + plain_columns_tail(data + c, rows, weight + c, columns - c);
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2_widen(const unsigned char* at) {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i avx2_weigh(__m256i total, __m256i sums,
                                                                      const std::int16_t* w) {
    return _mm256_add_epi32(total, _mm256_madd_epi16(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
}

[[gnu::target("avx2")]] std::uint32_t avx2_columns(const unsigned char* data, std::size_t rows,
                                                  const std::int16_t* weight, std::size_t columns) {
    __m256i total = _mm256_setzero_si256();
    std::size_t c = 0;
    for (; c + kBlock <= columns; c += kBlock) {
        __m256i sums0 = _mm256_setzero_si256(), sums1 = _mm256_setzero_si256();
        __m256i sums2 = _mm256_setzero_si256(), sums3 = _mm256_setzero_si256();
        const unsigned char* row = data + c;
        for (std::size_t r = 0; r < rows; ++r, row += kGeneratorPeriod) {
            prefetch_ahead<kPrefetchAhead>(row);
            sums0 = _mm256_add_epi16(sums0, avx2_widen(row));
            sums1 = _mm256_add_epi16(sums1, avx2_widen(row + 16));
            sums2 = _mm256_add_epi16(sums2, avx2_widen(row + 32));
            sums3 = _mm256_add_epi16(sums3, avx2_widen(row + 48));
        }
        total = avx2_weigh(total, sums0, weight + c);
        total = avx2_weigh(total, sums1, weight + c + 16);
        total = avx2_weigh(total, sums2, weight + c + 32);
        total = avx2_weigh(total, sums3, weight + c + 48);
    }
    std::array<std::uint32_t, 8> lanes{};
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes.data()), total);
    return add_lanes(lanes) + plain_columns_tail(data + c, rows, weight + c, columns - c);
}

[[gnu::target("avx512bw")]] std::uint32_t avx512_columns(const unsigned char* data, std::size_t rows,
                                                        const std::int16_t* weight, std::size_t columns) {
    constexpr std::size_t kLanes = 32;
    __m512i total = _mm512_setzero_si512();
    std::size_t c = 0;
    for (; c + kBlock <= columns; c += kBlock) {
        __m512i low = _mm512_setzero_si512();
        __m512i high = _mm512_setzero_si512();
        const unsigned char* row = data + c;
        for (std::size_t r = 0; r < rows; ++r, row += kGeneratorPeriod) {
            prefetch_ahead<kPrefetchAhead>(row);
            low = _mm512_add_epi16(low, _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row))));
            high = _mm512_add_epi16(
                high, _mm512_cvtepi8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + kLanes))));
        }
        total = _mm512_add_epi32(total, _mm512_madd_epi16(low, _mm512_loadu_si512(weight + c)));
        total = _mm512_add_epi32(total, _mm512_madd_epi16(high, _mm512_loadu_si512(weight + c + kLanes)));
    }
    std::array<std::uint32_t, 16> lanes{};
    _mm512_storeu_si512(lanes.data(), total);
    return add_lanes(lanes) + plain_columns_tail(data + c, rows, weight + c, columns - c);
}

#endif

// Whole periods starting at weight `first`: the columns up to the end of the
// weights, then the columns that wrap round to their start.
template <ColumnKernel columns>
std::uint32_t periods(const unsigned char* data, std::size_t rows, const Weights& weights, std::size_t first) {
    const std::size_t to_end = kGeneratorPeriod - first;
    return columns(data, rows, weights.data() + first, to_end) + columns(data + to_end, rows, weights.data(), first);
}

PeriodSumKernel fastest_kernel() { return usable_period_kernels().back().run; }

}  // namespace

std::vector<NamedPeriodKernel> usable_period_kernels() {
    std::vector<NamedPeriodKernel> kernels{{"plain", periods<plain_columns>}};
#if defined(__x86_64__) && defined(__GNUC__)
    kernels.push_back({"sse2", periods<sse2_columns>});
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) kernels.push_back({"avx2", periods<avx2_columns>});
    if (__builtin_cpu_supports("avx512bw")) kernels.push_back({"avx512bw", periods<avx512_columns>});
#endif
    return kernels;
}

std::uint32_t period_sum(const unsigned char* data, std::size_t rows, const Weights& weights, std::size_t first) {
    static const PeriodSumKernel kernel = fastest_kernel();
    return kernel(data, rows, weights, first);
}

}  // namespace tally
