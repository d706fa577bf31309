// Disk images kept in another form than their raw sectors: the containers
// old floppies were archived in (sector dumps with headers of their own,
// some compressed) and raw images compressed one by one. A form is known by
// the first bytes of the file, never by its name. Turning one into the raw
// image is the caller's: kit/ itself links no decoder, so the installer
// stays free of them; a source that is handed an unpacker asks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ImageBytes;

// The first bytes of a file that tell its form.
inline constexpr std::size_t kFormProbeBytes = 16;

class ImageUnpacker {
public:
    virtual ~ImageUnpacker() = default;

    // The name of the form whose marks `head` (the first bytes of a file, at
    // most kFormProbeBytes, fewer for a short file) bears: "TeleDisk",
    // "gzip", ...; "" when it is none this unpacker reads.
    virtual std::string form_of(const std::uint8_t* head, std::size_t n) const = 0;

    enum class Result {
        image,      // `image` holds the raw image
        not_image,  // the form holds something else than a disk image (a gzip'd text): not an image at all
        failed,     // an image in that form that cannot be read; `why` says why
    };
    // The raw image that `file` (in the form `form`) holds, in memory.
    virtual Result unpack(const std::string& form, const ImageBytes& file, std::vector<std::uint8_t>& image,
                          std::string& why) const = 0;
};

// Several unpackers as one: the first whose form a file bears unpacks it.
class ImageUnpackers : public ImageUnpacker {
public:
    explicit ImageUnpackers(std::vector<const ImageUnpacker*> each) : each_(std::move(each)) {}
    std::string form_of(const std::uint8_t* head, std::size_t n) const override;
    Result unpack(const std::string& form, const ImageBytes& file, std::vector<std::uint8_t>& image,
                  std::string& why) const override;

private:
    std::vector<const ImageUnpacker*> each_;
};
