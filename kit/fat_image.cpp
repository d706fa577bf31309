#include "kit/fat_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "kit/codepage.h"
#include "kit/fs.h"

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool power_of_two(std::uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Below this many clusters a volume is FAT12, below kMaxFat16Clusters FAT16;
// more is FAT32, which no diskette ever was.
constexpr std::uint32_t kMaxFat12Clusters = 4084;
constexpr std::uint32_t kMaxFat16Clusters = 65524;

constexpr std::size_t kEntrySize = 32;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrVolumeLabel = 0x08;
constexpr std::uint8_t kAttrLongName = 0x0F;

// The marks of a FAT boot sector that no other file has by chance: the
// jump to the boot code, the signature, a sector size and a media byte
// that exist. An image with them is an image, however wrong its numbers.
bool looks_like_boot_sector(const std::uint8_t* boot) {
    if (!(boot[0] == 0xEB || boot[0] == 0xE9)) return false;
    if (boot[510] != 0x55 || boot[511] != 0xAA) return false;
    const std::uint32_t bps = le16(boot + 11);
    if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) return false;
    const std::uint8_t media = boot[21];
    return media == 0xF0 || media >= 0xF8;
}

std::uint64_t first_fat_offset(const std::uint8_t* boot) { return std::uint64_t{le16(boot + 14)} * le16(boot + 11); }

// The boot sector's numbers, checked against each other and the image:
// nothing in them may send a read outside the image or make one huge.
std::optional<FatImage::Geometry> geometry_of(const std::uint8_t* boot, std::int64_t image_size) {
    if (!looks_like_boot_sector(boot)) return std::nullopt;
    const std::uint32_t bps = le16(boot + 11);
    const std::uint32_t spc = boot[13];
    const std::uint32_t reserved = le16(boot + 14);
    const std::uint32_t fats = boot[16];
    const std::uint32_t root_entries = le16(boot + 17);
    const std::uint32_t total = le16(boot + 19) != 0 ? le16(boot + 19) : le32(boot + 32);
    const std::uint32_t fat_sectors = le16(boot + 22);
    if (!power_of_two(spc) || spc * bps > kMaxClusterBytes) return std::nullopt;
    if (reserved == 0 || fats == 0 || fats > 4 || root_entries == 0 || fat_sectors == 0 || total == 0)
        return std::nullopt;
    const std::uint64_t root_sectors = (std::uint64_t{root_entries} * kEntrySize + bps - 1) / bps;
    const std::uint64_t data_sector = reserved + std::uint64_t{fats} * fat_sectors + root_sectors;
    if (data_sector >= total) return std::nullopt;
    const std::uint64_t clusters = (total - data_sector) / spc;
    if (clusters == 0 || clusters > kMaxFat16Clusters) return std::nullopt;
    FatImage::Geometry g;
    g.fat16 = clusters > kMaxFat12Clusters;
    // The FAT must have an entry for every cluster.
    const std::uint64_t entries = clusters + 2;
    const std::uint64_t fat_bytes = g.fat16 ? entries * 2 : (entries * 3 + 1) / 2;
    if (fat_bytes > std::uint64_t{fat_sectors} * bps) return std::nullopt;
    g.bytes_per_sector = bps;
    g.cluster_bytes = spc * bps;
    g.fat_offset = std::uint64_t{reserved} * bps;
    g.root_offset = g.fat_offset + std::uint64_t{fats} * fat_sectors * bps;
    g.root_entries = root_entries;
    g.data_offset = data_sector * bps;
    g.clusters = static_cast<std::uint32_t>(clusters);
    // The FATs and the root folder at least are in the image; a copy cut
    // short after them still serves the files that lie before the cut.
    if (image_size >= 0 && g.data_offset > static_cast<std::uint64_t>(image_size)) return std::nullopt;
    return g;
}

// Reads exactly `n` bytes at `offset`; false with errno when it cannot.
bool read_exact(const ImageBytes& bytes, std::uint64_t offset, std::uint8_t* buffer, std::size_t n) {
    while (n > 0) {
        const long k = bytes.read_at(static_cast<std::int64_t>(offset), buffer, n);
        if (k < 0) return false;
        if (k == 0) {
            errno = EIO;
            return false;
        }
        offset += static_cast<std::uint64_t>(k);
        buffer += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// "NAME    EXT" as "NAME.EXT".
std::string short_name_of(const std::uint8_t* entry) {
    std::string base(reinterpret_cast<const char*>(entry), 8);
    std::string ext(reinterpret_cast<const char*>(entry + 8), 3);
    // A first byte 0x05 stands for 0xE5, which marks a deleted entry.
    if (!base.empty() && static_cast<std::uint8_t>(base[0]) == 0x05) base[0] = static_cast<char>(0xE5);
    while (!base.empty() && base.back() == ' ') base.pop_back();
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    return ext.empty() ? base : base + "." + ext;
}

// A name DOS could have written: no control character and no separator,
// which would make one name look like a path.
bool usable_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') return false;
    }
    return true;
}

std::uint8_t short_name_checksum(const std::uint8_t* entry) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

// The long name being gathered from the entries before a short one: they
// come last part first, numbered down to 1, each with the short name's
// checksum. Anything out of that order leaves the short name alone.
class LongName {
public:
    void add(const std::uint8_t* entry) {
        const int ordinal = entry[0] & 0x1F;
        if ((entry[0] & 0x40) != 0) {
            parts_.assign(static_cast<std::size_t>(ordinal), {});
            expected_ = ordinal;
            checksum_ = entry[13];
        }
        if (ordinal == 0 || ordinal != expected_ || entry[13] != checksum_) {
            clear();
            return;
        }
        static constexpr std::array<int, 13> kOffsets = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        std::array<std::uint16_t, 13>& part = parts_[static_cast<std::size_t>(ordinal - 1)];
        for (std::size_t i = 0; i < kOffsets.size(); ++i) part[i] = le16(entry + kOffsets[i]);
        --expected_;
    }
    // The name, if it is complete and belongs to the short entry.
    std::string take(const std::uint8_t* short_entry) {
        std::string name;
        if (!parts_.empty() && expected_ == 0 && checksum_ == short_name_checksum(short_entry)) {
            for (const auto& part : parts_) {
                for (std::uint16_t c : part) {
                    if (c == 0) break;
                    if (c == 0xFFFF) continue;
                    append_utf8(name, c);
                }
            }
        }
        clear();
        return name;
    }
    void clear() {
        parts_.clear();
        expected_ = -1;
    }

private:
    std::vector<std::array<std::uint16_t, 13>> parts_;
    int expected_ = -1;
    std::uint8_t checksum_ = 0;
};

}  // namespace

// --- the image's bytes ----------------------------------------------------

FileImageBytes::~FileImageBytes() { ::close(fd_); }

long FileImageBytes::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t n) const {
    for (;;) {
        const ssize_t k = ::pread(fd_, buffer, n, static_cast<off_t>(offset));
        if (k < 0 && errno == EINTR) continue;
        return static_cast<long>(k);
    }
}

std::int64_t ImageBytes::copy_out(std::int64_t, int, std::int64_t) const {
    errno = EOPNOTSUPP;
    return -1;
}

std::int64_t FileImageBytes::copy_out(std::int64_t offset, int out, std::int64_t n) const {
    return fsys::copy_in_kernel(fd_, &offset, out, n);
}

MemoryImageBytes::~MemoryImageBytes() {
    if (give_back_) give_back_(std::move(bytes_));
}

long MemoryImageBytes::read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t n) const {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
    const std::size_t take = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, bytes_.data() + offset, take);
    return static_cast<long>(take);
}

std::int64_t MemoryImageBytes::copy_out(std::int64_t offset, int out, std::int64_t n) const {
    if (offset < 0) {
        errno = EINVAL;
        return -1;
    }
    if (static_cast<std::uint64_t>(offset) >= bytes_.size()) return 0;
    const std::size_t at = static_cast<std::size_t>(offset);
    const std::size_t want = std::min(static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), bytes_.size() - at);
    std::size_t done = 0;
    if (!fsys::write_all(out, bytes_.data() + at, want, done) && done == 0) return -1;
    return static_cast<std::int64_t>(done);
}

// --- the FAT ----------------------------------------------------------------

std::uint32_t FatImage::next_cluster(std::uint32_t cluster) const {
    if (geometry_.fat16) return le16(fat_.data() + std::size_t{cluster} * 2);
    const std::size_t at = std::size_t{cluster} + cluster / 2;
    const std::uint16_t pair = le16(fat_.data() + at);
    return (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
}

std::uint64_t FatImage::cluster_offset(std::uint32_t cluster) const {
    return geometry_.data_offset + std::uint64_t{cluster - 2} * geometry_.cluster_bytes;
}

bool FatImage::recognise(const ImageBytes& bytes) {
    std::array<std::uint8_t, kBootSectorSize> boot{};
    if (!read_exact(bytes, 0, boot.data(), boot.size()) || !looks_like_boot_sector(boot.data())) return false;
    // The first FAT entry holds the media byte in its low eight bits.
    std::uint8_t first = 0;
    if (first_fat_offset(boot.data()) == 0 || !read_exact(bytes, first_fat_offset(boot.data()), &first, 1)) return false;
    return first == boot[21];
}

// Walks the folders and the chains of an image once, marking every cluster
// it passes, so that no chain is followed twice and none forever.
class FatIndexer {
public:
    FatIndexer(FatImage& image, FatProblem& problem)
        : image_(image), problem_(problem), used_(image.geometry_.clusters + 2, false) {}

    bool run() {
        const FatImage::Geometry& g = image_.geometry_;
        std::vector<std::uint8_t> root(std::size_t{g.root_entries} * kEntrySize);
        if (!read_exact(*image_.bytes_, g.root_offset, root.data(), root.size())) return fail(FatError::read_failed, "");
        std::vector<Folder> pending;
        if (!read_folder(root, "", pending)) return false;
        // Folder by folder, in the order they were found.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const Folder folder = pending[i];
            std::vector<std::uint32_t> chain;
            if (!follow(folder.first_cluster, 0, folder.path, chain)) return false;
            std::vector<std::uint8_t> bytes(chain.size() * g.cluster_bytes);
            for (std::size_t c = 0; c < chain.size(); ++c) {
                if (!read_exact(*image_.bytes_, image_.cluster_offset(chain[c]), bytes.data() + c * g.cluster_bytes,
                                g.cluster_bytes))
                    return fail(FatError::read_failed, folder.path);
            }
            if (!read_folder(bytes, folder.path + "/", pending)) return false;
        }
        return true;
    }

private:
    struct Folder {
        std::string path;
        std::uint32_t first_cluster;
    };

    bool fail(FatError code, const std::string& path) {
        problem_.code = code;
        problem_.path = path;
        problem_.error = code == FatError::read_failed ? errno : 0;
        return false;
    }

    // The clusters of a chain from `first`: all of them when `size` is 0
    // (a folder), else as many as `size` bytes need. Each cluster may be
    // passed once in the whole image.
    bool follow(std::uint32_t first, std::uint32_t size, const std::string& path, std::vector<std::uint32_t>& chain) {
        const FatImage::Geometry& g = image_.geometry_;
        const std::uint32_t end_mark = g.fat16 ? 0xFFF8 : 0xFF8;
        const std::uint64_t needed = size == 0 ? 0 : (std::uint64_t{size} + g.cluster_bytes - 1) / g.cluster_bytes;
        if (needed > g.clusters) return fail(FatError::size_past_chain, path);
        std::uint32_t cluster = first;
        for (;;) {
            if (cluster >= end_mark) {
                if (chain.size() < needed || chain.empty()) return fail(FatError::size_past_chain, path);
                return true;
            }
            if (cluster < 2 || cluster > g.clusters + 1) return fail(FatError::chain_past_end, path);
            if (used_[cluster]) {
                for (std::uint32_t c : chain)
                    if (c == cluster) return fail(FatError::chain_loop, path);
                return fail(FatError::cross_linked, path);
            }
            used_[cluster] = true;
            if (image_.cluster_offset(cluster) + g.cluster_bytes > static_cast<std::uint64_t>(image_.bytes_->size()))
                return fail(FatError::past_image_end, path);
            chain.push_back(cluster);
            if (needed != 0 && chain.size() == needed) return true;
            cluster = image_.next_cluster(cluster);
        }
    }

    bool read_folder(const std::vector<std::uint8_t>& bytes, const std::string& prefix, std::vector<Folder>& pending) {
        LongName long_name;
        for (std::size_t at = 0; at + kEntrySize <= bytes.size(); at += kEntrySize) {
            const std::uint8_t* e = bytes.data() + at;
            if (e[0] == 0x00) break;  // no entry follows
            if (e[0] == 0xE5) {       // deleted
                long_name.clear();
                continue;
            }
            const std::uint8_t attr = e[11];
            if ((attr & 0x3F) == kAttrLongName) {
                long_name.add(e);
                continue;
            }
            std::string name = long_name.take(e);
            if ((attr & kAttrVolumeLabel) != 0) continue;
            const std::string short_name = short_name_of(e);
            if (short_name == "." || short_name == "..") continue;
            // An entry no DOS would have made names no volume: it is passed
            // over, and a long name of that kind gives way to the 8.3 one.
            if (!usable_name(short_name)) continue;
            if (!usable_name(name) || name == "." || name == "..") name.clear();
            if (image_.files_.size() + pending.size() >= kMaxImageFiles) return fail(FatError::too_many_files, "");
            const std::string path = prefix + (name.empty() ? short_name : name);
            const std::uint32_t first = le16(e + 26);
            if ((attr & kAttrDirectory) != 0) {
                // A folder that names the root or a cluster already passed
                // would be walked again: the cluster marks catch the second.
                if (first == 0) return fail(FatError::folder_loop, path);
                if (first >= 2 && first <= image_.geometry_.clusters + 1 && used_[first])
                    return fail(FatError::folder_loop, path);
                pending.push_back(Folder{path, first});
                continue;
            }
            FatFile file{path, short_name, name, first, le32(e + 28)};
            if (file.size != 0) {
                std::vector<std::uint32_t> chain;
                if (!follow(first, file.size, path, chain)) return false;
            }
            image_.files_.push_back(std::move(file));
        }
        return true;
    }

    FatImage& image_;
    FatProblem& problem_;
    std::vector<bool> used_;  // clusters passed by a chain
};

std::shared_ptr<const FatImage> FatImage::open(std::shared_ptr<const ImageBytes> bytes, FatProblem& problem) {
    problem = FatProblem{};
    std::array<std::uint8_t, kBootSectorSize> boot{};
    if (!read_exact(*bytes, 0, boot.data(), boot.size())) {
        problem = FatProblem{FatError::read_failed, "", errno};
        return nullptr;
    }
    auto image = std::make_shared<FatImage>();
    const std::optional<Geometry> g = geometry_of(boot.data(), bytes->size());
    if (!g) {
        problem.code = FatError::bad_geometry;
        return nullptr;
    }
    image->geometry_ = *g;
    image->bytes_ = std::move(bytes);
    const std::size_t entries = std::size_t{g->clusters} + 2;
    image->fat_.resize(g->fat16 ? entries * 2 : (entries * 3 + 1) / 2 + 1);
    if (!read_exact(*image->bytes_, g->fat_offset, image->fat_.data(), image->fat_.size() - (g->fat16 ? 0 : 1))) {
        problem = FatProblem{FatError::read_failed, "", errno};
        return nullptr;
    }
    if (image->fat_[0] != boot[21]) {
        problem.code = FatError::bad_geometry;
        return nullptr;
    }
    FatIndexer indexer(*image, problem);
    if (!indexer.run()) return nullptr;
    return image;
}

const FatFile* FatImage::find(std::string_view name, int nth) const {
    for (const FatFile& f : files_) {
        const std::string_view base = base_name(f.path);
        if (same_name(base, name) || same_name(base_name(f.short_name), name)) {
            if (nth-- == 0) return &f;
        }
    }
    return nullptr;
}

// --- reading a file -----------------------------------------------------------

// One file of an image: its clusters, and reads that take as many
// consecutive ones as the request covers.
class FatFileStream : public VolumeStream {
public:
    FatFileStream(std::shared_ptr<const FatImage> image, const FatFile& file) : image_(std::move(image)), size_(file.size) {
        // The chain was checked when the image was opened.
        std::uint32_t cluster = file.first_cluster;
        const std::uint32_t cb = image_->geometry_.cluster_bytes;
        for (std::uint64_t have = 0; have < size_; have += cb) {
            chain_.push_back(cluster);
            cluster = image_->next_cluster(cluster);
        }
    }

    long read(std::uint8_t* buffer, std::size_t wanted) override {
        if (position_ >= size_ || wanted == 0) return 0;
        std::uint64_t at = 0;
        const std::uint64_t n = run_from_here(wanted, at);
        const long k = image_->bytes_->read_at(static_cast<std::int64_t>(at), buffer, static_cast<std::size_t>(n));
        if (k < 0) return -1;
        if (k == 0) {
            errno = EIO;
            return -1;
        }
        position_ += static_cast<std::uint64_t>(k);
        return k;
    }
    // A plain image file's clusters go to `out` inside the kernel, a run of
    // consecutive clusters at a time.
    std::int64_t copy_to(int out, std::int64_t n) override {
        std::int64_t done = 0;
        while (done < n && position_ < size_) {
            std::uint64_t at = 0;
            const std::uint64_t run = run_from_here(static_cast<std::uint64_t>(n - done), at);
            const std::int64_t k =
                image_->bytes_->copy_out(static_cast<std::int64_t>(at), out, static_cast<std::int64_t>(run));
            if (k < 0) return done == 0 ? -1 : done;
            if (k == 0) break;  // the image file ends early: the read that follows says so
            position_ += static_cast<std::uint64_t>(k);
            done += k;
        }
        return done;
    }
    bool seek(std::int64_t offset) override {
        if (offset < 0) return false;
        position_ = static_cast<std::uint64_t>(offset);
        return true;
    }
    std::int64_t size() const override { return static_cast<std::int64_t>(size_); }

private:
    // How many of the next `wanted` bytes lie one after the other in the
    // image from the read position (at least one, never past the file's
    // end), and where in the image they start.
    std::uint64_t run_from_here(std::uint64_t wanted, std::uint64_t& at) const {
        const std::uint32_t cb = image_->geometry_.cluster_bytes;
        const std::uint64_t n = std::min<std::uint64_t>(wanted, size_ - position_);
        std::size_t index = static_cast<std::size_t>(position_ / cb);
        const std::uint64_t within = position_ % cb;
        at = image_->cluster_offset(chain_[index]) + within;
        std::uint64_t run = cb - within;
        while (run < n && index + 1 < chain_.size() && chain_[index + 1] == chain_[index] + 1) {
            ++index;
            run += cb;
        }
        return std::min(n, run);
    }

    std::shared_ptr<const FatImage> image_;
    std::uint64_t size_;
    std::vector<std::uint32_t> chain_;
    std::uint64_t position_ = 0;
};

std::unique_ptr<VolumeStream> FatImage::open_file(std::shared_ptr<const FatImage> self, const FatFile& file) {
    return std::make_unique<FatFileStream>(std::move(self), file);
}

SourceFile ImageSource::open(std::string_view name, int nth) {
    SourceFile found;
    const FatFile* file = image_->find(name, nth);
    if (file == nullptr) {
        found.error = ENOENT;
        return found;
    }
    found.stream = FatImage::open_file(image_, *file);
    found.where = label_ + ":" + file->path;
    found.image_form = form_;
    return found;
}
