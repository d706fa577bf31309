// Feeds the rest of an open file to a Tally: a regular file through mapped
// windows, which spares the copy a read makes, anything else (a pipe, a
// terminal, a file of /proc, or a regular file the mapping is refused for)
// through reads.
#pragma once

#include <cstdint>

#include "checksum/tally.h"

namespace tally {

// Largest read of the plain loop; a whole period of the weights, so a read
// never splits the kernel's work in two.
inline constexpr std::size_t kReadBlock = 32768;
// Bytes mapped at a time: the resident memory of the mapping, whatever the
// size of the file. A multiple of any page size.
inline constexpr std::size_t kMapWindow = std::size_t{1} << 20;

// Adds every byte from the file's current offset to its end to `sum`, and
// leaves the offset at the end. False when a read fails: `sum` then covers
// part of the file only, which must never pass for its checksum.
bool sum_file(int fd, Tally& sum);

// The same with the size the mapping trusts given, instead of the size the
// file has when the run starts, and with the pages of each window either
// faulted in ahead or one by one. The tests give a size larger than the file
// to play a file that shrinks while it is mapped: the bytes that are gone
// are then read as a plain read would, never summed as zeros.
bool sum_file(int fd, Tally& sum, std::int64_t trusted_size, bool populate);

}  // namespace tally
