/*
 * Unpacks a raw disk image compressed with gzip, xz or bzip2, taking a file as a compressed image
 * when its first bytes match a signature in the table. unpack opens libarchive with only those
 * three filters and the raw format, and Feed supplies the compressed bytes one block at a time
 * through ImageBytes::read_at. The image is collected in memory. Unpacking stops as not_image once
 * the first kImageStart bytes fail FAT recognition, and fails once the output would pass
 * kMaxHeldImage.
 */
#include "kit/archive/compressed_image.h"

#include <array>
#include <cstring>
#include <string_view>

#include <archive.h>
#include <archive_entry.h>

#include "kit/archive/archive_cursor.h"
#include "kit/archive/image_shelf.h"
#include "kit/fat_image.h"

namespace {

using namespace std::string_view_literals;

struct Compression {
    const char* name;
    std::string_view signature;
};

// form_of returns the name of the first entry whose signature begins the head; a head shorter than
// a signature never matches that entry.
constexpr Compression kCompressions[] = {
    {"gzip", "\x1f\x8b\x08"sv},
    {"xz", "\xfd" "7zXZ\x00"sv},
    {"bzip2", "BZh"sv},
};

// The compressed file, handed to libarchive a block at a time.
struct Feed {
    const ImageBytes& file;
    std::int64_t at = 0;
    std::array<std::uint8_t, kArchiveBlock> block{};

    // A failed read_at becomes ARCHIVE_FATAL with errno's text set on the archive; a read of 0
    // bytes ends the compressed stream.
    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* f = static_cast<Feed*>(self);
        const long n = f->file.read_at(f->at, f->block.data(), f->block.size());
        if (n < 0) {
            archive_set_error(a, errno, "%s", std::strerror(errno));
            return ARCHIVE_FATAL;
        }
        f->at += n;
        *out = f->block.data();
        return n;
    }
};

// Enough of the start of an image for its boot sector and its first FAT
// entry.
constexpr std::size_t kImageStart = 16384;

}  // namespace

std::string CompressedImageUnpacker::form_of(const std::uint8_t* head, std::size_t n) const {
    for (const Compression& c : kCompressions)
        if (n >= c.signature.size() && std::memcmp(head, c.signature.data(), c.signature.size()) == 0) return c.name;
    return "";
}

ImageUnpacker::Result CompressedImageUnpacker::unpack(const std::string&, const ImageBytes& file,
                                                      std::vector<std::uint8_t>& image, std::string& why) const {
    image.clear();
    ArchiveHandle a(archive_read_new());
    if (!a) return Result::not_image;
    archive_read_support_filter_gzip(a.get());
    archive_read_support_filter_xz(a.get());
    archive_read_support_filter_bzip2(a.get());
    archive_read_support_format_raw(a.get());
    Feed feed{file};
    archive_entry* entry = nullptr;
    // Not even the start unpacks: a damaged stream, or one that only looks
    // compressed; either way no image that can be told.
    if (archive_read_open(a.get(), &feed, nullptr, &Feed::read, nullptr) != ARCHIVE_OK ||
        archive_read_next_header(a.get(), &entry) != ARCHIVE_OK || archive_filter_count(a.get()) < 2)
        return Result::not_image;
    std::array<std::uint8_t, kArchiveBlock> block{};
    for (;;) {
        const la_ssize_t n = archive_read_data(a.get(), block.data(), block.size());
        if (n < 0) {
            // A read that fails before a whole boot sector has come out is taken as no image, not
            // as a failed unpack.
            if (image.size() < kBootSectorSize) return Result::not_image;
            why = "it cannot be unpacked: " + archive_error_of(a.get());
            return Result::failed;
        }
        if (n == 0) break;
        // had_start is taken before the insert, so the check below runs once, on the block that
        // first carries the image past kImageStart; with 65536-byte blocks that is the first
        // block.
        const bool had_start = image.size() >= kImageStart;
        if (static_cast<std::int64_t>(image.size()) + n > kMaxHeldImage) {
            why = "it unpacks to more than " + std::to_string(kMaxHeldImage >> 20) + " MiB, more than a diskette holds";
            return Result::failed;
        }
        image.insert(image.end(), block.begin(), block.begin() + n);
        // The first sectors tell whether this is an image at all.
        if (!had_start && image.size() >= kImageStart && !FatImage::recognise(MemoryImageBytes(image)))
            return Result::not_image;
    }
    // An image shorter than kImageStart never reached the early check, so it is checked here.
    if (image.size() < kBootSectorSize || !FatImage::recognise(MemoryImageBytes(image))) return Result::not_image;
    return Result::image;
}
