/*
 * Takes single members of a zip file out whole, for callers on several threads. open wraps a
 * libzip handle that the destructor discards, and index_of turns a name into the central-directory
 * index that take_out expects. take_out stats the member and reads its raw bytes while holding
 * mutex_, then inflates them with libdeflate and checks their CRC-32 after releasing it. A member
 * in a form it does not take comes back as elsewhere, not as a failure.
 */
#include "kit/archive/zip_members.h"

#include <libdeflate.h>
#include <zip.h>

std::unique_ptr<ZipMembers> ZipMembers::open(const std::string& path) {
    int error = 0;
    zip* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return nullptr;
    return std::unique_ptr<ZipMembers>(new ZipMembers(archive));
}

ZipMembers::~ZipMembers() { zip_discard(archive_); }

std::int64_t ZipMembers::index_of(const std::string& name) const {
    // With flags 0 the name must match exactly, case and folders included.
    return zip_name_locate(archive_, name.c_str(), 0);
}

namespace {

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

ZipMembers::Result ZipMembers::take_out(std::int64_t index, std::int64_t limit, std::vector<std::uint8_t>& bytes,
                                        std::string& why) {
    std::vector<std::uint8_t> packed;
    zip_stat_t st;
    {
        // Only the libzip calls on the shared handle are under the lock, so threads taking out
        // different members inflate at the same time.
        const std::lock_guard<std::mutex> lock(mutex_);
        zip_stat_init(&st);
        if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &st) != 0) return Result::elsewhere;
        constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD |
                                         ZIP_STAT_ENCRYPTION_METHOD;
        // With a limit of 4 MiB, a member recorded as 3 MiB and deflated to 1 MiB is taken. One
        // recorded above 4 MiB, or whose compressed bytes exceed 8 MiB, is elsewhere, which also
        // bounds how large `packed` grows.
        if ((st.valid & kNeeded) != kNeeded || st.encryption_method != ZIP_EM_NONE ||
            (st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE) ||
            st.size > static_cast<zip_uint64_t>(limit) || st.comp_size > static_cast<zip_uint64_t>(limit) * 2)
            return Result::elsewhere;
        // The bytes as they lie in the file: deflated, or stored.
        const std::unique_ptr<zip_file_t, ZipFileClose> file(
            zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED));
        if (!file) {
            why = std::string("the member cannot be opened: ") + zip_strerror(archive_);
            return Result::failed;
        }
        // Stored bytes are the image itself and go straight into `bytes`; deflated bytes land in
        // `packed` first.
        std::vector<std::uint8_t>& target = st.comp_method == ZIP_CM_STORE ? bytes : packed;
        target.resize(static_cast<std::size_t>(st.comp_size));
        if (zip_fread(file.get(), target.data(), st.comp_size) != static_cast<zip_int64_t>(st.comp_size)) {
            why = std::string("the member cannot be read: ") + zip_file_strerror(file.get());
            return Result::failed;
        }
    }
    if (st.comp_method == ZIP_CM_DEFLATE) {
        // One call inflates the whole member into the image's memory.
        const std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(libdeflate_alloc_decompressor());
        if (!inflater) throw std::bad_alloc();
        bytes.resize(static_cast<std::size_t>(st.size));
        std::size_t got = 0;
        const libdeflate_result r =
            libdeflate_deflate_decompress(inflater.get(), packed.data(), packed.size(), bytes.data(), bytes.size(), &got);
        // A `got` short of the recorded size is refused too, so the image is exactly as large as
        // the central directory says.
        if (r != LIBDEFLATE_SUCCESS || got != bytes.size()) {
            why = r == LIBDEFLATE_INSUFFICIENT_SPACE ? "the member inflates to more than its recorded size"
                                                     : "the member's deflated bytes are damaged";
            return Result::failed;
        }
    }
    // Seed 0 starts a fresh CRC-32, and both stored and inflated members are checked here.
    if (libdeflate_crc32(0, bytes.data(), bytes.size()) != st.crc) {
        why = "bad CRC: the member's bytes do not match their CRC-32";
        return Result::failed;
    }
    return Result::taken;
}
