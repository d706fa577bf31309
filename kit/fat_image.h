// A raw FAT12 or FAT16 disk image, read only: the images kits survive as,
// one per floppy. It is known by its boot sector and its first FAT entry,
// never by its name. Opening it checks the geometry and walks every folder
// and every file's cluster chain once, so that a hostile image (chains that
// loop, run past the end or are shared, folders that contain themselves,
// sizes past the chain, absurd geometry) is refused before any byte of it
// is handed out, and every read after that stays inside the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/volume_source.h"

// The bytes of an image, reached at any offset.
class ImageBytes {
public:
    virtual ~ImageBytes() = default;
    // Up to `n` bytes at `offset`: the bytes read (fewer only at the end),
    // -1 when the read fails (errno tells why).
    virtual long read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t n) const = 0;
    virtual std::int64_t size() const = 0;
    // Copies up to `n` bytes at `offset` to the descriptor `out` without a
    // reader's buffer between (inside the kernel for a file): the bytes
    // copied (0 at the end), -1 when they cannot be copied so (errno tells
    // why), and must be read.
    virtual std::int64_t copy_out(std::int64_t offset, int out, std::int64_t n) const;
};

// An image that is a file of its own, read where it lies.
class FileImageBytes : public ImageBytes {
public:
    // Takes over the descriptor `fd` of a regular file of `size` bytes.
    FileImageBytes(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    ~FileImageBytes() override;
    FileImageBytes(const FileImageBytes&) = delete;
    FileImageBytes& operator=(const FileImageBytes&) = delete;
    long read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t n) const override;
    std::int64_t size() const override { return size_; }
    std::int64_t copy_out(std::int64_t offset, int out, std::int64_t n) const override;

private:
    int fd_;
    std::int64_t size_;
};

// An image held in memory (one taken out of an archive).
class MemoryImageBytes : public ImageBytes {
public:
    // Called with the bytes when they are no longer wanted, so that their
    // memory can serve again; it must not throw.
    using GiveBack = std::function<void(std::vector<std::uint8_t>&&)>;

    explicit MemoryImageBytes(std::vector<std::uint8_t> bytes, GiveBack give_back = {})
        : bytes_(std::move(bytes)), give_back_(std::move(give_back)) {}
    ~MemoryImageBytes() override;
    MemoryImageBytes(const MemoryImageBytes&) = delete;
    MemoryImageBytes& operator=(const MemoryImageBytes&) = delete;
    long read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t n) const override;
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }
    // Writes the bytes to `out` straight from memory.
    std::int64_t copy_out(std::int64_t offset, int out, std::int64_t n) const override;

private:
    std::vector<std::uint8_t> bytes_;
    GiveBack give_back_;
};

// The first sector of a FAT image is at least this long.
inline constexpr std::size_t kBootSectorSize = 512;
// Bounds on what an image may hold, far above any diskette's.
inline constexpr std::size_t kMaxImageFiles = 65536;
inline constexpr std::uint32_t kMaxClusterBytes = 65536;

// What makes an image unusable.
enum class FatError {
    none,
    read_failed,         // the image could not be read (errno in `error`)
    bad_geometry,        // the boot sector's numbers describe no FAT12/16 volume that fits the image
    chain_loop,          // a cluster chain comes back to a cluster it has passed (`path`)
    chain_past_end,      // a chain names a cluster the volume does not have, a free or a bad one (`path`)
    cross_linked,        // two files or folders share a cluster (`path` is the second)
    size_past_chain,     // a file's size needs more clusters than its chain has (`path`)
    past_image_end,      // a cluster of `path` lies beyond the end of the image file
    folder_loop,         // a folder contains itself, or one above it (`path`)
    too_many_files,      // more than kMaxImageFiles files and folders
};

struct FatProblem {
    FatError code = FatError::none;
    std::string path;   // the file or folder at fault, "/"-separated from the root
    int error = 0;      // errno of a failed read
};

struct FatFile {
    std::string path;         // "/"-separated from the root: long names where present, else 8.3
    std::string short_name;   // "NAME.EXT" as the directory entry holds it
    std::string long_name;    // "" when the entry has none
    std::uint32_t first_cluster = 0;
    std::uint32_t size = 0;
};

class FatImage {
public:
    // The first sector has the marks of a FAT boot sector (the jump, the
    // signature, a sector size and a media byte that exist) and the first
    // FAT entry repeats its media byte. Whether its numbers make sense is
    // open()'s to judge: an image that has the marks is an image.
    // `bytes` need only hold the first sectors; a failed read is no image.
    static bool recognise(const ImageBytes& bytes);

    // Checks and indexes the whole image; nullptr with the reason in
    // `problem` when it cannot be used.
    static std::shared_ptr<const FatImage> open(std::shared_ptr<const ImageBytes> bytes, FatProblem& problem);

    // Every file, the root folder's first, then each subfolder's, folder by
    // folder in the order they were found.
    const std::vector<FatFile>& files() const { return files_; }
    // The file that matches `name` (8.3 or long, any case), the `nth` such.
    const FatFile* find(std::string_view name, int nth) const;
    // A stream over one of files(); `self` is this image, kept alive by it.
    static std::unique_ptr<VolumeStream> open_file(std::shared_ptr<const FatImage> self, const FatFile& file);

    struct Geometry {
        std::uint32_t bytes_per_sector = 0;
        std::uint32_t cluster_bytes = 0;
        std::uint64_t fat_offset = 0;    // bytes, first FAT
        std::uint64_t root_offset = 0;   // bytes, the fixed root folder
        std::uint32_t root_entries = 0;
        std::uint64_t data_offset = 0;   // bytes, cluster 2
        std::uint32_t clusters = 0;      // data clusters: numbers 2 .. clusters + 1
        bool fat16 = false;
    };

private:
    std::shared_ptr<const ImageBytes> bytes_;
    Geometry geometry_;
    std::vector<std::uint8_t> fat_;   // the first FAT, as far as the clusters reach
    std::vector<FatFile> files_;

    std::uint32_t next_cluster(std::uint32_t cluster) const;
    std::uint64_t cluster_offset(std::uint32_t cluster) const;
    friend class FatIndexer;
    friend class FatFileStream;
};

// An image as a source of volume files; `form` is the form its file keeps
// it in ("raw", or the name of the form it was unpacked from).
class ImageSource : public VolumeSource {
public:
    ImageSource(std::string label, std::shared_ptr<const FatImage> image, std::string form = "raw")
        : label_(std::move(label)), image_(std::move(image)), form_(std::move(form)) {}
    SourceFile open(std::string_view name, int nth) override;
    const std::string& label() const override { return label_; }

private:
    std::string label_;
    std::shared_ptr<const FatImage> image_;
    std::string form_;
};
