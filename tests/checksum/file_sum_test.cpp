// The file reader against the same bytes summed in memory: mapped windows
// from any offset, the read loop for what cannot be mapped, and a file that
// shrinks or grows under the mapping.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "checksum/file_sum.h"
#include "checksum/tally.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

const tally::Weights& weights() {
    static const tally::Weights w = tally::make_weights();
    return w;
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string bytes(n, '\0');
    for (auto& b : bytes) b = static_cast<char>(gen());
    return bytes;
}

struct Result {
    bool ok;
    std::uint32_t bytes;
    std::uint32_t checksum;
    bool operator==(const Result&) const = default;
};

Result in_memory(const std::string& bytes) {
    tally::Tally sum(weights());
    sum.add(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return {true, sum.bytes(), sum.checksum()};
}

// Opens `path`, moves to `offset` and sums the rest; trusted < 0 lets the
// reader take the file's own size.
Result from_file(const std::string& path, off_t offset, std::int64_t trusted = -1, bool populate = true) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::lseek(fd, offset, SEEK_SET), offset);
    tally::Tally sum(weights());
    const bool ok = trusted < 0 ? tally::sum_file(fd, sum) : tally::sum_file(fd, sum, trusted, populate);
    // The offset is left at the end, whichever way the bytes came.
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    if (ok) {
        EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), std::max<off_t>(st.st_size, offset));
    }
    ::close(fd);
    return {ok, sum.bytes(), sum.checksum()};
}

constexpr std::size_t kWindow = tally::kMapWindow;

TEST(FileSum, EverySizeAndOffsetMatchesTheBytesInMemory) {
    TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4097}, kWindow - 1,
                             kWindow, kWindow + 1, 2 * kWindow + kWindow / 2 + 3}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        write_file(dir / "f", bytes);
        for (std::size_t offset : {std::size_t{0}, std::size_t{194}, std::size_t{4096}, kWindow - 5, kWindow,
                                   kWindow + 4099, size, size + 10}) {
            const std::string rest = offset < size ? bytes.substr(offset) : std::string();
            EXPECT_EQ(from_file(dir / "f", static_cast<off_t>(offset)), in_memory(rest))
                << "size " << size << " offset " << offset;
        }
    }
}

TEST(FileSum, WhatCannotBeMappedIsRead) {
    const std::string bytes = random_bytes(3 * tally::kReadBlock + 17, 5);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    // Written by a child, as the pipe holds less than the bytes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::write(pipe_ends[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) ::_exit(1);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    tally::Tally sum(weights());
    EXPECT_TRUE(tally::sum_file(pipe_ends[0], sum));
    ::close(pipe_ends[0]);
    EXPECT_EQ((Result{true, sum.bytes(), sum.checksum()}), in_memory(bytes));

    // A directory opens but cannot be read.
    TempDir dir;
    EXPECT_FALSE(from_file(dir.path(), 0).ok);
}

// The reader trusting a size the file no longer has: as if the file had been
// cut short after the size was taken. Whether the pages are faulted in ahead
// (the kernel then refuses the missing ones) or touched one by one (a bus
// error), the bytes that are left are summed once and the missing ones not
// at all; one size more than the file ends inside its last page, where the
// mapping reads zeros without any fault.
TEST(FileSum, AFileCutShortUnderTheMappingSumsWhatIsLeft) {
    TempDir dir;
    const std::size_t size = kWindow + kWindow / 2 + 100;
    const std::string bytes = random_bytes(size, 9);
    write_file(dir / "f", bytes);
    // Whatever handled bus errors before (nothing, or a sanitizer's own).
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &before), 0);
    for (bool populate : {true, false}) {
        for (std::int64_t trusted : {static_cast<std::int64_t>(size) + 1, static_cast<std::int64_t>(3 * kWindow)}) {
            for (off_t offset : {off_t{0}, off_t{194}, static_cast<off_t>(kWindow + 7)}) {
                EXPECT_EQ(from_file(dir / "f", offset, trusted, populate),
                          in_memory(bytes.substr(static_cast<std::size_t>(offset))))
                    << "populate " << populate << " trusted " << trusted << " offset " << offset;
            }
        }
    }
    // The reader's bus-error handler is gone again afterwards.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGBUS, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
}

TEST(FileSum, AFileThatGrewIsReadToItsEnd) {
    TempDir dir;
    const std::string bytes = random_bytes(2 * kWindow + 5000, 10);
    write_file(dir / "f", bytes);
    for (std::int64_t trusted : {std::int64_t{1}, static_cast<std::int64_t>(kWindow), std::int64_t{5000}}) {
        EXPECT_EQ(from_file(dir / "f", 0, trusted), in_memory(bytes)) << trusted;
    }
}

}  // namespace
