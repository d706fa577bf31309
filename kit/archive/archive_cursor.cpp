#include "kit/archive/archive_cursor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

void ArchiveFree::operator()(archive* a) const { archive_read_free(a); }

namespace {

// The formats a kit comes packed in. libarchive's catch-all would also take
// plain text for an mtree listing, and a raw image for a "raw" archive.
void support_kit_formats(archive* a) {
    archive_read_support_filter_all(a);
    archive_read_support_format_zip(a);
    archive_read_support_format_7zip(a);
    archive_read_support_format_tar(a);
    archive_read_support_format_iso9660(a);
    archive_read_support_format_cpio(a);
    archive_read_support_format_rar(a);
    archive_read_support_format_rar5(a);
}

// The file behind open_archive_in_steps, read a step at a time; libarchive
// skips over members by seeking in it.
struct SteppedFile {
    static constexpr std::size_t kStep = 4096;
    int fd = -1;
    std::array<std::uint8_t, kStep> step{};

    static la_ssize_t read(archive* a, void* self, const void** out) {
        auto* f = static_cast<SteppedFile*>(self);
        ssize_t n;
        do n = ::read(f->fd, f->step.data(), f->step.size());
        while (n < 0 && errno == EINTR);
        if (n < 0) archive_set_error(a, errno, "%s", std::strerror(errno));
        *out = f->step.data();
        return n;
    }
    static la_int64_t seek(archive*, void* self, la_int64_t offset, int whence) {
        const off_t at = ::lseek(static_cast<SteppedFile*>(self)->fd, static_cast<off_t>(offset), whence);
        return at < 0 ? ARCHIVE_FATAL : at;
    }
    // libarchive's last call: the file is closed and freed.
    static int close(archive*, void* self) {
        const std::unique_ptr<SteppedFile> owned(static_cast<SteppedFile*>(self));
        if (owned->fd >= 0) ::close(owned->fd);
        return ARCHIVE_OK;
    }
};

}  // namespace

ArchiveHandle open_archive_in_steps(const std::string& path) {
    ArchiveHandle a(archive_read_new());
    if (!a) return a;
    support_kit_formats(a.get());
    auto file = std::make_unique<SteppedFile>();
    file->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file->fd < 0) {
        a.reset();
        return a;
    }
    archive_read_set_read_callback(a.get(), SteppedFile::read);
    archive_read_set_seek_callback(a.get(), SteppedFile::seek);
    archive_read_set_close_callback(a.get(), SteppedFile::close);
    archive_read_set_callback_data(a.get(), file.release());
    if (archive_read_open1(a.get()) != ARCHIVE_OK) a.reset();
    return a;
}

ArchiveHandle open_archive(const std::string& path) {
    ArchiveHandle a(archive_read_new());
    if (!a) return a;
    support_kit_formats(a.get());
    if (archive_read_open_filename(a.get(), path.c_str(), kArchiveBlock) != ARCHIVE_OK) a.reset();
    return a;
}

std::string archive_error_of(archive* a) {
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    std::string words = text != nullptr ? text : "";
    // Some of libarchive's messages end with a line break.
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    return words.empty() ? "the archive cannot be read" : words;
}

bool ArchiveCursor::go_to(long member, std::int64_t offset) {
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
        const long n = read(scratch_.data(), static_cast<std::size_t>(std::min<std::int64_t>(offset - at_, kArchiveBlock)));
        if (n < 0) return false;
        if (n == 0) break;  // past the end: the next read returns nothing
    }
    return true;
}

long ArchiveCursor::read(std::uint8_t* buffer, std::size_t n) {
    const la_ssize_t k = archive_read_data(a_.get(), buffer, n);
    if (k < 0) {
        failed();
        return -1;
    }
    at_ += k;
    return static_cast<long>(k);
}

int ArchiveCursor::read_in_place(const std::uint8_t*& bytes, std::size_t& n, std::int64_t& offset) {
    const void* block = nullptr;
    la_int64_t at = 0;
    const int r = archive_read_data_block(a_.get(), &block, &n, &at);
    if (r == ARCHIVE_EOF) return 0;
    // A warning is a failure here, as archive_read_data makes it: a zip
    // member whose checksum is wrong ends with one.
    if (r != ARCHIVE_OK) {
        failed();
        return -1;
    }
    bytes = static_cast<const std::uint8_t*>(block);
    offset = at;
    at_ = at + static_cast<std::int64_t>(n);
    return 1;
}

bool ArchiveCursor::failed() {
    error_ = archive_error_of(a_.get());
    a_.reset();
    errno = EIO;
    return false;
}
