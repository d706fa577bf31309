// A raw disk image compressed on its own (DISK1.IMG.gz, DISK1.IMG.xz),
// unpacked into memory through libarchive's filters. The compressed file
// is known by its signature; it is an image when what it unpacks to starts
// with a FAT boot sector. A compressed file of anything else (a .tar.gz)
// is no image, and only its first block is unpacked to tell.
#pragma once

#include "kit/image_forms.h"

class CompressedImageUnpacker : public ImageUnpacker {
public:
    std::string form_of(const std::uint8_t* head, std::size_t n) const override;
    Result unpack(const std::string& form, const ImageBytes& file, std::vector<std::uint8_t>& image,
                  std::string& why) const override;
};
