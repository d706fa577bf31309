#include "kit/floppy/floppy_forms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <libdsk.h>
#include <unistd.h>

#include "kit/fat_image.h"
#include "kit/floppy/confined_run.h"

namespace {

// A form, the signature it starts with and libdsk's name for its driver.
struct FloppyForm {
    const char* name;
    std::string_view signature;
    const char* driver;
};

using namespace std::string_view_literals;

constexpr FloppyForm kForms[] = {
    {"TeleDisk", "TD"sv, "tele"},
    {"TeleDisk", "td"sv, "tele"},  // "advanced" (LZH) compression
    {"ImageDisk", "IMD "sv, "imd"},
    {"CopyQM", "CQ\x14"sv, "copyqm"},
};

// A TeleDisk file starts with a 12-byte header whose last two bytes are a
// CRC-16 of the ten before it: "TD" alone is too little to tell a TeleDisk
// image from a text that starts so.
constexpr std::size_t kTeleDiskHeader = 12;

std::uint16_t teledisk_crc(const std::uint8_t* bytes, std::size_t n) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(crc ^ (bytes[i] << 8));
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0xA097 : crc << 1);
    }
    return crc;
}

const FloppyForm* form_at(const std::uint8_t* head, std::size_t n) {
    for (const FloppyForm& f : kForms) {
        if (n < f.signature.size() || std::memcmp(head, f.signature.data(), f.signature.size()) != 0) continue;
        if (std::string_view(f.driver) == "tele" &&
            (n < kTeleDiskHeader || teledisk_crc(head, 10) != (head[10] | (head[11] << 8))))
            continue;
        return &f;
    }
    return nullptr;
}

std::string dsk_words(const char* doing, dsk_err_t e) {
    const char* words = dsk_strerror(e);
    return std::string(doing) + ": " + (words != nullptr ? words : "libdsk error " + std::to_string(e));
}

// In the child: the image in `input` read through libdsk's `driver`, its
// logical sectors written in order to `output`.
std::string decode(const char* driver, int input, std::uint8_t* output, std::size_t capacity, std::size_t& produced) {
    const std::string path = "/proc/self/fd/" + std::to_string(input);
    DSK_PDRIVER dsk = nullptr;
    if (const dsk_err_t e = dsk_open(&dsk, path.c_str(), driver, nullptr); e != DSK_ERR_OK)
        return dsk_words("libdsk refuses it", e);
    DSK_GEOMETRY geometry{};
    if (const dsk_err_t e = dsk_getgeom(dsk, &geometry); e != DSK_ERR_OK)
        return dsk_words("its geometry cannot be told (no DOS boot sector?)", e);
    // Logical sectors in the order of a raw PC image: cylinder by
    // cylinder, both sides of each.
    geometry.dg_sidedness = SIDES_ALT;
    const std::uint64_t sectors =
        std::uint64_t{geometry.dg_cylinders} * geometry.dg_heads * geometry.dg_sectors;
    const std::uint64_t size = sectors * geometry.dg_secsize;
    if (geometry.dg_secsize == 0 || geometry.dg_secsize > 8192 || sectors == 0 ||
        size > static_cast<std::uint64_t>(kMaxFloppyImage) || size > capacity)
        return "its geometry (" + std::to_string(geometry.dg_cylinders) + " cylinders, " +
               std::to_string(geometry.dg_heads) + " heads, " + std::to_string(geometry.dg_sectors) + " sectors of " +
               std::to_string(geometry.dg_secsize) + " bytes) is no diskette's";
    for (std::uint64_t s = 0; s < sectors; ++s) {
        std::uint8_t* sector = output + s * geometry.dg_secsize;
        if (const dsk_err_t e = dsk_lread(dsk, &geometry, sector, static_cast<dsk_lsect_t>(s)); e != DSK_ERR_OK)
            return dsk_words(("sector " + std::to_string(s) + " cannot be read").c_str(), e);
    }
    dsk_close(&dsk);
    produced = static_cast<std::size_t>(size);
    return "";
}

}  // namespace

std::string FloppyFormUnpacker::form_of(const std::uint8_t* head, std::size_t n) const {
    const FloppyForm* f = form_at(head, n);
    return f != nullptr ? f->name : "";
}

ImageUnpacker::Result FloppyFormUnpacker::unpack(const std::string&, const ImageBytes& bytes,
                                                 std::vector<std::uint8_t>& image, std::string& why) const {
    if (bytes.size() > kMaxFloppyFile) {
        why = "the file is larger than " + std::to_string(kMaxFloppyFile >> 20) + " MiB, far more than a diskette's image";
        return Result::failed;
    }
    std::uint8_t head[kFormProbeBytes] = {};
    const long n = bytes.read_at(0, head, sizeof head);
    const FloppyForm* form = n > 0 ? form_at(head, static_cast<std::size_t>(n)) : nullptr;
    if (form == nullptr) return Result::not_image;
    ConfinedLimits limits;
    limits.max_output = static_cast<std::size_t>(kMaxFloppyImage);
    // libdsk unpacks an image with "advanced" compression into a temporary
    // file before it reads it; the others it reads where they lie.
    limits.scratch = form->signature == "td";
    const char* driver = form->driver;
    if (!run_confined(
            bytes,
            [driver](int input, std::uint8_t* output, std::size_t capacity, std::size_t& produced) {
                return decode(driver, input, output, capacity, produced);
            },
            limits, image, why))
        return Result::failed;
    return Result::image;
}
