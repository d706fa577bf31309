// The checksum kernels tallyfile can run on this processor, and the ones it
// chooses: the column sums of whole periods, and the weighted sum of the
// part periods at the ends. With a size, also times every kernel on that
// many megabytes in memory, so that the kernels can be compared with the
// reads out of the picture: the best of three runs in processor time, which
// other programs on a shared machine do not stretch.
//
// usage: tally_kernels [MB]
// built: g++ -std=c++20 -O2 -I. bench/tally_kernels.cpp
//        build/checksum/libtally_core.a build/common/libtrace.a -o tally_kernels
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "checksum/period_sum.h"
#include "checksum/tally.h"
#include "checksum/weighted_sum.h"

namespace {

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

template <typename Run>
double gigabytes_per_second(std::size_t bytes, Run run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double start = cpu_seconds();
        run();
        best = std::min(best, cpu_seconds() - start);
    }
    return static_cast<double>(bytes) / 1e9 / best;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tally;
    if (argc > 2) {
        std::fputs("usage: tally_kernels [MB]\n", stderr);
        return 2;
    }
    const auto periods = usable_period_kernels();
    const auto kernels = usable_kernels();
    std::printf("tallyfile kernels: %s column sums of whole periods, %s weighted sum of the rest\n",
                periods.back().name, kernels.back().name);
    if (argc < 2) return 0;

    const std::size_t size = std::strtoull(argv[1], nullptr, 10) << 20;
    const std::size_t block = kMaxRows * kGeneratorPeriod;
    std::vector<unsigned char> data(size / block * block);
    std::mt19937 gen(1);
    for (auto& b : data) b = static_cast<unsigned char>(gen());
    const Weights weights = make_weights();
    std::uint32_t check = 0;
    for (const NamedKernel& k : kernels) {
        const double speed = gigabytes_per_second(data.size(), [&] {
            for (std::size_t at = 0; at < data.size(); at += kGeneratorPeriod) {
                check += k.run(data.data() + at, weights, 0, kGeneratorPeriod);
            }
        });
        std::printf("  weighted sum %-9s %6.1f GB/s\n", k.name, speed);
    }
    for (const NamedPeriodKernel& k : periods) {
        const double speed = gigabytes_per_second(data.size(), [&] {
            for (std::size_t at = 0; at < data.size(); at += block) check += k.run(data.data() + at, kMaxRows, weights, 0);
        });
        std::printf("  column sums  %-9s %6.1f GB/s\n", k.name, speed);
    }
    // Printed so that no loop is left out as unused.
    std::printf("  (check %u)\n", check);
    return 0;
}
