#include "kit/archive/archive_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <archive.h>
#include <archive_entry.h>

namespace {

constexpr std::size_t kBlock = 65536;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// The formats a kit comes packed in. libarchive's catch-all would also take
// plain text for an mtree listing, and a raw image for a "raw" archive.
ArchiveHandle open_archive(const std::string& path) {
    ArchiveHandle a(archive_read_new());
    if (!a) return a;
    archive_read_support_filter_all(a.get());
    archive_read_support_format_zip(a.get());
    archive_read_support_format_7zip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_iso9660(a.get());
    archive_read_support_format_cpio(a.get());
    archive_read_support_format_rar(a.get());
    archive_read_support_format_rar5(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), kBlock) != ARCHIVE_OK) a.reset();
    return a;
}

std::string error_of(archive* a) {
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    return text != nullptr ? text : "the archive cannot be read";
}

}  // namespace

// The one read position in the archive that every file of it shares: it
// moves forward, and goes back only by reading the archive again from its
// start.
class ArchiveCursor {
public:
    explicit ArchiveCursor(std::string path) : path_(std::move(path)) {}

    // Makes the next read return the bytes of `member` from `offset` on.
    // False (errno EIO, the reason in error()) when that cannot be reached.
    bool go_to(long member, std::int64_t offset) {
        if (!a_ || member < member_ || (member == member_ && offset < at_)) {
            a_ = open_archive(path_);
            member_ = -1;
            at_ = 0;
            if (!a_) return failed();
        }
        while (member_ < member) {
            archive_entry* entry = nullptr;
            const int r = archive_read_next_header(a_.get(), &entry);
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return failed();
            ++member_;
            at_ = 0;
        }
        while (at_ < offset) {
            const long n = read(scratch_.data(), static_cast<std::size_t>(std::min<std::int64_t>(offset - at_, kBlock)));
            if (n < 0) return false;
            if (n == 0) break;  // past the end: the next read returns nothing
        }
        return true;
    }
    bool at(long member, std::int64_t offset) const { return a_ && member_ == member && at_ == offset; }

    long read(std::uint8_t* buffer, std::size_t n) {
        const la_ssize_t k = archive_read_data(a_.get(), buffer, n);
        if (k < 0) {
            failed();
            return -1;
        }
        at_ += k;
        return static_cast<long>(k);
    }

    const std::string& error() const { return error_; }

    // The image last taken out of the archive, kept for the next file of it.
    std::shared_ptr<const FatImage> image;
    long image_member = -1;

private:
    bool failed() {
        error_ = error_of(a_.get());
        a_.reset();
        errno = EIO;
        return false;
    }

    std::string path_;
    ArchiveHandle a_;
    long member_ = -1;      // the member whose header was read last
    std::int64_t at_ = 0;   // bytes of its data read
    std::string error_;
    std::array<std::uint8_t, kBlock> scratch_{};
};

namespace {

// A member of the archive, read through the shared cursor.
class MemberStream : public VolumeStream {
public:
    MemberStream(std::shared_ptr<ArchiveCursor> cursor, long member, std::int64_t size)
        : cursor_(std::move(cursor)), member_(member), size_(size) {}
    long read(std::uint8_t* buffer, std::size_t wanted) override {
        if (size_ >= 0 && position_ >= size_) return 0;
        if (!cursor_->at(member_, position_) && !cursor_->go_to(member_, position_)) return -1;
        const long n = cursor_->read(buffer, wanted);
        if (n > 0) position_ += n;
        return n;
    }
    bool seek(std::int64_t offset) override {
        if (offset < 0) return false;
        position_ = offset;  // reached at the next read
        return true;
    }
    std::int64_t size() const override { return size_; }

private:
    std::shared_ptr<ArchiveCursor> cursor_;
    long member_;
    std::int64_t size_;
    std::int64_t position_ = 0;
};

// An image member while the archive is first read through: its bytes are
// read from the archive only as far as the reader asks for them (the boot
// sector, the FAT, the folders, which lie at the front), so that the files'
// bytes are passed over, not unpacked, where the format allows.
class MemberPrefix : public ImageBytes {
public:
    MemberPrefix(archive* a, std::vector<std::uint8_t> first, std::int64_t size)
        : a_(a), bytes_(std::move(first)), size_(size) {}
    long read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t n) const override {
        if (offset < 0) {
            errno = EINVAL;
            return -1;
        }
        const std::int64_t wanted = std::min<std::int64_t>(offset + static_cast<std::int64_t>(n), size_);
        std::array<std::uint8_t, kBlock> block{};
        while (!ended_ && static_cast<std::int64_t>(bytes_.size()) < wanted) {
            const la_ssize_t k = archive_read_data(a_, block.data(), block.size());
            if (k < 0) {
                errno = EIO;
                return -1;
            }
            if (k == 0) ended_ = true;
            bytes_.insert(bytes_.end(), block.begin(), block.begin() + k);
        }
        if (offset >= static_cast<std::int64_t>(bytes_.size())) return 0;
        const std::size_t take = std::min(n, bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(buffer, bytes_.data() + offset, take);
        return static_cast<long>(take);
    }
    std::int64_t size() const override { return size_; }

private:
    archive* a_;
    mutable std::vector<std::uint8_t> bytes_;
    std::int64_t size_;
    mutable bool ended_ = false;
};

// The whole of the current member, whose first bytes are in `bytes`, when
// it is at most `limit` bytes; false when it is larger or the read fails.
bool read_member(archive* a, std::vector<std::uint8_t>& bytes, std::int64_t limit, bool& too_large) {
    too_large = false;
    std::array<std::uint8_t, kBlock> block{};
    for (;;) {
        const la_ssize_t n = archive_read_data(a, block.data(), block.size());
        if (n < 0) return false;
        if (n == 0) return true;
        if (static_cast<std::int64_t>(bytes.size()) + n > limit) {
            too_large = true;
            return false;
        }
        bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    }
}

// The first bytes of a member, enough for its boot sector and first FAT.
constexpr std::size_t kProbeBytes = 16384;

bool read_probe(archive* a, std::vector<std::uint8_t>& bytes) {
    bytes.resize(kProbeBytes);
    std::size_t have = 0;
    while (have < kProbeBytes) {
        const la_ssize_t n = archive_read_data(a, bytes.data() + have, kProbeBytes - have);
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    bytes.resize(have);
    return true;
}

// The image held in memory from `member`, taken out through the cursor.
std::shared_ptr<const FatImage> held_image(ArchiveCursor& cursor, long member) {
    if (cursor.image && cursor.image_member == member) return cursor.image;
    cursor.image.reset();
    if (!cursor.go_to(member, 0)) return nullptr;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(kMaxHeldImage) / 2);
    std::array<std::uint8_t, kBlock> block{};
    for (long n; (n = cursor.read(block.data(), block.size())) != 0;) {
        if (n < 0 || static_cast<std::int64_t>(bytes.size()) + n > kMaxHeldImage) return nullptr;
        bytes.insert(bytes.end(), block.begin(), block.begin() + n);
    }
    FatProblem problem;
    cursor.image = FatImage::open(std::make_shared<MemoryImageBytes>(std::move(bytes)), problem);
    cursor.image_member = member;
    return cursor.image;
}

// A file of an image in the archive: the image is taken out at the first
// read, so that finding and measuring volumes reads nothing.
class HeldImageFileStream : public VolumeStream {
public:
    HeldImageFileStream(std::shared_ptr<ArchiveCursor> cursor, const ArchiveSource::Entry& entry)
        : cursor_(std::move(cursor)), member_(entry.member), file_(entry.image_file), size_(entry.size) {}
    long read(std::uint8_t* buffer, std::size_t wanted) override {
        if (!inner_) {
            std::shared_ptr<const FatImage> image = held_image(*cursor_, member_);
            // The image was sound when the archive was opened: it is another now.
            if (!image || file_ >= static_cast<long>(image->files().size())) {
                errno = EIO;
                return -1;
            }
            inner_ = FatImage::open_file(image, image->files()[static_cast<std::size_t>(file_)]);
            inner_->seek(position_);
        }
        return inner_->read(buffer, wanted);
    }
    bool seek(std::int64_t offset) override {
        if (offset < 0) return false;
        position_ = offset;
        return !inner_ || inner_->seek(offset);
    }
    std::int64_t size() const override { return size_; }

private:
    std::shared_ptr<ArchiveCursor> cursor_;
    long member_;
    long file_;
    std::int64_t size_;
    std::int64_t position_ = 0;
    std::unique_ptr<VolumeStream> inner_;
};

}  // namespace

ArchiveSource::ArchiveSource(std::string path)
    : path_(std::move(path)), cursor_(std::make_shared<ArchiveCursor>(path_)) {}

ArchiveSource::~ArchiveSource() = default;

std::unique_ptr<ArchiveSource> ArchiveSource::open(const std::string& path, ArchiveProblem& problem) {
    problem = ArchiveProblem{};
    ArchiveHandle a = open_archive(path);
    if (!a) return nullptr;
    auto source = std::make_unique<ArchiveSource>(path);
    archive_entry* entry = nullptr;
    for (long member = 0;; ++member) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // A file that no format takes is no archive; one that a format took
        // and then failed on is a damaged archive.
        problem.recognised = problem.recognised || archive_format(a.get()) != 0;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (problem.recognised) problem.error = error_of(a.get());
            return nullptr;
        }
        problem.recognised = true;
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* raw_path = archive_entry_pathname(entry);
        const std::string member_path = raw_path != nullptr ? raw_path : "";
        const std::int64_t size = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : -1;
        source->entries_.push_back(Entry{std::string(base_name(member_path)), path + ":" + member_path, member, -1, size});

        // Is the member a disk image? Its first sectors tell.
        std::vector<std::uint8_t> bytes;
        if (!read_probe(a.get(), bytes)) {
            problem.error = error_of(a.get());
            return nullptr;
        }
        std::vector<std::uint8_t> first = bytes;
        if (bytes.size() < kBootSectorSize || !FatImage::recognise(MemoryImageBytes(std::move(first)))) continue;
        // An image is held whole when it is read: one larger than that
        // allows is refused before anything more of it is read.
        if (size > kMaxHeldImage) {
            problem.image = member_path;
            problem.image_too_large = true;
            return nullptr;
        }
        std::int64_t image_size = size;
        if (image_size < 0) {
            // The archive does not say how large: the member is read whole.
            bool too_large = false;
            if (!read_member(a.get(), bytes, kMaxHeldImage, too_large)) {
                problem.image = too_large ? member_path : "";
                problem.image_too_large = too_large;
                if (!too_large) problem.error = error_of(a.get());
                return nullptr;
            }
            image_size = static_cast<std::int64_t>(bytes.size());
        }
        std::shared_ptr<const FatImage> image =
            FatImage::open(std::make_shared<MemberPrefix>(a.get(), std::move(bytes), image_size), problem.fat);
        if (!image) {
            if (problem.fat.code == FatError::read_failed && archive_errno(a.get()) != 0) {
                problem.error = error_of(a.get());
                return nullptr;
            }
            problem.image = member_path;
            return nullptr;
        }
        const std::vector<FatFile>& files = image->files();
        for (std::size_t i = 0; i < files.size(); ++i) {
            source->entries_.push_back(Entry{std::string(base_name(files[i].path)),
                                             path + ":" + member_path + ":" + files[i].path, member,
                                             static_cast<long>(i), files[i].size});
            // An 8.3 name that differs from the long one finds the file too.
            if (!files[i].long_name.empty() && !same_name(files[i].long_name, files[i].short_name)) {
                Entry alias = source->entries_.back();
                alias.name = files[i].short_name;
                source->entries_.push_back(alias);
            }
        }
    }
    return source;
}

SourceFile ArchiveSource::open(std::string_view name, int nth) {
    SourceFile found;
    for (const Entry& e : entries_) {
        if (!same_name(e.name, name) || nth-- > 0) continue;
        found.where = e.where;
        if (e.image_file < 0) found.stream = std::make_unique<MemberStream>(cursor_, e.member, e.size);
        else found.stream = std::make_unique<HeldImageFileStream>(cursor_, e);
        return found;
    }
    found.error = ENOENT;
    return found;
}
