// Running a decoder we do not trust (old C that parses hostile files) in a
// child process of its own, so that whatever it does wrong stays there: it
// gets limits on memory and CPU time, may not write files (or, where it
// must unpack into a temporary file, only into a private scratch folder of
// bounded size), holds no descriptor of ours but the ones it is given, and
// hands its result back in a block of shared memory of a fixed size, its
// length through a pipe; we look at neither before the child has ended.
// The child thus never waits for us to read it, however busy we are.
// A fault, a hang or a limit reached in the child is a failure with a
// reason, never a fault of ours.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ConfinedLimits {
    std::uint64_t memory_bytes = 256ull << 20;  // data (heap, private mappings) beyond what the child inherits
    int cpu_seconds = 2;                        // CPU time before SIGXCPU (a diskette takes milliseconds)
    int wall_seconds = 5;                       // time before the child is killed, however little CPU it used
    std::size_t max_output = 0;                 // the most bytes the child may hand back
    bool scratch = false;                       // a private scratch folder as TMPDIR and working folder, files up to
                                                // max_output * 4 bytes; without it no file may be written at all
};

// What the child runs: `input` is the descriptor of the file it decodes
// (read only, sealed); its result goes to `output`, which has room for
// `capacity` bytes, and its length to `produced`. It returns "" when it has
// written the whole result, else its own words for why it could not.
using ConfinedWork =
    std::function<std::string(int input, std::uint8_t* output, std::size_t capacity, std::size_t& produced)>;

class ImageBytes;

// Runs `work` in a child with `limits`, the bytes of `input` as its input;
// the bytes it writes in `output`. False with the reason in `why` when the
// child failed, crashed, ran out of a limit, took too long or wrote more
// than max_output.
bool run_confined(const ImageBytes& input, const ConfinedWork& work, const ConfinedLimits& limits,
                  std::vector<std::uint8_t>& output, std::string& why);

// Test-only: when the environment variable KITTOOL_TEST_CONFINED_FAULT is
// set, the child (and only the child, which reads it) misbehaves before
// its work: "abort" aborts, "spin" loops on the CPU, "sleep" hangs without
// using any, "memory" asks for far more memory than its limit allows,
// "flood" claims to hand back more than it may. The tests prove with it that each is survived.
inline constexpr const char* kConfinedFaultVariable = "KITTOOL_TEST_CONFINED_FAULT";
