#include "kit/archive/archive_source.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include "kit/archive/archive_cursor.h"
#include "kit/folder_source.h"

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
    std::string failure() const override { return cursor_->error(); }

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
        std::array<std::uint8_t, kArchiveBlock> block{};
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
    std::array<std::uint8_t, kArchiveBlock> block{};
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

// The largest member in another form that is unpacked: a diskette's image
// in any of them is far smaller.
constexpr std::int64_t kMaxPackedMember = 2 * kMaxHeldImage;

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

// A file of an image in the archive: the image is taken out at the first
// read, so that finding and measuring volumes reads nothing.
class HeldImageFileStream : public VolumeStream {
public:
    HeldImageFileStream(std::shared_ptr<ImageShelf> shelf, const ArchiveSource::Entry& entry)
        : shelf_(std::move(shelf)), member_(entry.member), file_(entry.image_file), size_(entry.size) {}
    long read(std::uint8_t* buffer, std::size_t wanted) override {
        if (!inner_) {
            std::shared_ptr<const FatImage> image = shelf_->image(member_);
            // No image: the shelf says why. Fewer files than when the archive
            // was opened: it is another image now.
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
    std::string failure() const override { return inner_ ? std::string() : shelf_->failure(); }

private:
    std::shared_ptr<ImageShelf> shelf_;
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

std::unique_ptr<ArchiveSource> ArchiveSource::open(const std::string& path, ArchiveProblem& problem,
                                                   const ImageUnpacker* unpacker) {
    problem = ArchiveProblem{};
    ArchiveHandle a = open_archive_in_steps(path);
    if (!a) return nullptr;
    auto source = std::make_unique<ArchiveSource>(path);
    std::vector<long> images;
    std::vector<std::string> image_names;
    archive_entry* entry = nullptr;
    for (long member = 0;; ++member) {
        const int r = archive_read_next_header(a.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // A file that no format takes is no archive; one that a format took
        // and then failed on is a damaged archive.
        problem.recognised = problem.recognised || archive_format(a.get()) != 0;
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
            if (problem.recognised) problem.error = archive_error_of(a.get());
            return nullptr;
        }
        problem.recognised = true;
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* raw_path = archive_entry_pathname(entry);
        const std::string member_path = raw_path != nullptr ? raw_path : "";
        const std::int64_t size = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : -1;
        source->entries_.push_back(
            Entry{std::string(base_name(member_path)), path + ":" + member_path, member, -1, size, nullptr, ""});

        // Is the member a disk image? Its first sectors tell.
        std::vector<std::uint8_t> bytes;
        if (!read_probe(a.get(), bytes)) {
            problem.error = archive_error_of(a.get());
            return nullptr;
        }
        if (unpacker != nullptr && !bytes.empty() &&
            !unpacker->form_of(bytes.data(), std::min(bytes.size(), kFormProbeBytes)).empty()) {
            // An image in another form is unpacked whole, now: its files
            // cannot be known before.
            bool too_large = false;
            if (!read_member(a.get(), bytes, kMaxPackedMember, too_large)) {
                problem.image = too_large ? member_path : "";
                problem.image_too_large = too_large;
                if (!too_large) problem.error = archive_error_of(a.get());
                return nullptr;
            }
            OpenedImage opened = open_packed_image(path + ":" + member_path, MemoryImageBytes(std::move(bytes)), *unpacker);
            if (opened.recognised && !opened.image) {
                problem.image = member_path;
                problem.form = opened.problem.form;
                problem.fat = opened.problem.problem;
                problem.unreadable = opened.problem.unreadable;
                return nullptr;
            }
            if (opened.image) source->add_image_files(member, member_path, opened.image, opened.problem.form);
            continue;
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
                if (!too_large) problem.error = archive_error_of(a.get());
                return nullptr;
            }
            image_size = static_cast<std::int64_t>(bytes.size());
        }
        std::shared_ptr<const FatImage> image =
            FatImage::open(std::make_shared<MemberPrefix>(a.get(), std::move(bytes), image_size), problem.fat);
        if (!image) {
            if (problem.fat.code == FatError::read_failed && archive_errno(a.get()) != 0) {
                problem.error = archive_error_of(a.get());
                return nullptr;
            }
            problem.image = member_path;
            return nullptr;
        }
        images.push_back(member);
        image_names.push_back(member_path);
        source->add_image_files(member, member_path, nullptr, "raw", image.get());
    }
    // A zip file's members are compressed one by one, and found through its
    // central directory where the file can be sought in: each image can
    // then be taken out on its own.
    struct stat st;
    const bool each_on_its_own = (archive_format(a.get()) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP &&
                                 archive_filter_count(a.get()) <= 1 && ::stat(path.c_str(), &st) == 0 &&
                                 S_ISREG(st.st_mode);
    source->shelf_ = std::make_shared<ImageShelf>(path, source->cursor_, std::move(images), image_names, each_on_its_own);
    return source;
}

void ArchiveSource::add_image_files(long member, const std::string& member_path, std::shared_ptr<const FatImage> held,
                                    const std::string& form, const FatImage* image) {
    if (image == nullptr) image = held.get();
    const std::vector<FatFile>& files = image->files();
    for (std::size_t i = 0; i < files.size(); ++i) {
        entries_.push_back(Entry{std::string(base_name(files[i].path)), path_ + ":" + member_path + ":" + files[i].path,
                                 member, static_cast<long>(i), files[i].size, held, form});
        // An 8.3 name that differs from the long one finds the file too.
        if (!files[i].long_name.empty() && !same_name(files[i].long_name, files[i].short_name)) {
            Entry alias = entries_.back();
            alias.name = files[i].short_name;
            entries_.push_back(alias);
        }
    }
}

SourceFile ArchiveSource::open(std::string_view name, int nth) {
    SourceFile found;
    for (const Entry& e : entries_) {
        if (!same_name(e.name, name) || nth-- > 0) continue;
        found.where = e.where;
        found.image_form = e.form;
        if (e.image_file < 0) found.stream = std::make_unique<MemberStream>(cursor_, e.member, e.size);
        else if (e.held) found.stream = FatImage::open_file(e.held, e.held->files()[static_cast<std::size_t>(e.image_file)]);
        else found.stream = std::make_unique<HeldImageFileStream>(shelf_, e);
        return found;
    }
    found.error = ENOENT;
    return found;
}
