// The FAT image reader on arbitrary images: recognising one never reads
// outside it, opening one ends (loops in chains and folders are found, not
// followed), and every file of an image that opened reads back exactly its
// size, the same bytes whether read whole or from any place after a seek.
//
// Input: the image itself (a few sectors: the seeds are 4 KB diskettes of
// 512-byte clusters).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "kit/fat_image.h"

using fuzzcheck::expect;

namespace {

std::string read_rest(VolumeStream& stream, std::size_t chunk) {
    std::string out;
    std::vector<std::uint8_t> buffer(chunk);
    for (;;) {
        const long n = stream.read(buffer.data(), buffer.size());
        expect(n >= 0, "a file of an opened image fails to read");
        if (n == 0) return out;
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        expect(out.size() <= (std::size_t{1} << 24), "a file reads on past any size an image can hold");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto bytes = std::make_shared<MemoryImageBytes>(std::vector<std::uint8_t>(data, data + size));
    if (!FatImage::recognise(*bytes)) return 0;
    FatProblem problem;
    const std::shared_ptr<const FatImage> image = FatImage::open(bytes, problem);
    if (!image) {
        expect(problem.code != FatError::none, "an image is refused without a reason");
        return 0;
    }
    expect(image->files().size() <= kMaxImageFiles, "more files than an image may hold");
    for (const FatFile& file : image->files()) {
        expect(image->find(file.short_name, 0) != nullptr, "a file is not found by its 8.3 name");
        std::unique_ptr<VolumeStream> whole = FatImage::open_file(image, file);
        expect(whole->size() == static_cast<std::int64_t>(file.size), "a stream's size is not the entry's");
        const std::string all = read_rest(*whole, 16384);
        expect(all.size() == file.size, "a file does not read back its size");
        // From the middle, in small reads that cross cluster ends.
        std::unique_ptr<VolumeStream> part = FatImage::open_file(image, file);
        const std::size_t from = file.size / 3;
        expect(part->seek(static_cast<std::int64_t>(from)), "a seek inside a file fails");
        expect(read_rest(*part, 97) == all.substr(from), "bytes after a seek differ from the whole read");
    }
    return 0;
}
