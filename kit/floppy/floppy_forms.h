// The containers old floppies were archived in, read through libdsk:
// TeleDisk (with or without its "advanced" compression), ImageDisk and
// CopyQM. Each is known by the signature it starts with; libdsk turns it
// into the diskette's logical sectors, in a confined child process (see
// confined_run.h), since it is old C that reads what anyone may have made.
#pragma once

#include <cstdint>

#include "kit/image_forms.h"

// The most a diskette holds: 2.88 MB (80 tracks, 2 sides, 36 sectors of
// 512 bytes). A decoded image larger than that is refused.
inline constexpr std::int64_t kMaxFloppyImage = 80 * 2 * 36 * 512;
// The largest file in such a form that is read: a diskette's sectors with
// their headers, uncompressed, come nowhere near it.
inline constexpr std::int64_t kMaxFloppyFile = 8 << 20;

class FloppyFormUnpacker : public ImageUnpacker {
public:
    std::string form_of(const std::uint8_t* head, std::size_t n) const override;
    Result unpack(const std::string& form, const ImageBytes& file, std::vector<std::uint8_t>& image,
                  std::string& why) const override;
};
