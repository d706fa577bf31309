// The floppy container decoder on arbitrary files: whatever libdsk makes of
// one in its confined child, the run goes on and ends; an image that comes
// back is at most a diskette's size, and opens as a FAT volume or is
// refused with a reason; a file in none of the forms is left alone.
//
// Input: the file itself (the seeds are TeleDisk, ImageDisk and CopyQM
// images of a small diskette made by dsktrans).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/check.h"
#include "kit/fat_image.h"
#include "kit/floppy/floppy_forms.h"
#include "kit/folder_source.h"

using fuzzcheck::expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const FloppyFormUnpacker unpacker;
    const MemoryImageBytes file(std::vector<std::uint8_t>(data, data + size));
    const OpenedImage opened = open_packed_image("input", file, unpacker);
    const bool in_a_form = !unpacker.form_of(data, size < kFormProbeBytes ? size : kFormProbeBytes).empty();
    expect(opened.recognised == in_a_form, "a file is taken for an image by other marks than its form's");
    if (!opened.recognised) return 0;
    if (!opened.image) {
        expect(!opened.problem.unreadable.empty() || opened.problem.problem.code != FatError::none,
               "an image is refused without a reason");
        return 0;
    }
    std::vector<std::uint8_t> buffer(16384);
    for (const FatFile& f : opened.image->files()) {
        std::unique_ptr<VolumeStream> stream = FatImage::open_file(opened.image, f);
        std::uint64_t total = 0;
        for (long n; (n = stream->read(buffer.data(), buffer.size())) != 0;) {
            expect(n > 0, "a file of an unpacked image fails to read");
            total += static_cast<std::uint64_t>(n);
            expect(total <= static_cast<std::uint64_t>(kMaxFloppyImage), "a file reads past a diskette's size");
        }
        expect(total == f.size, "a file does not read back its size");
    }
    return 0;
}
