#include "kit/archive/archive_cursor.h"

#include <algorithm>
#include <cerrno>

#include <archive.h>
#include <archive_entry.h>

void ArchiveFree::operator()(archive* a) const { archive_read_free(a); }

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

bool ArchiveCursor::failed() {
    error_ = archive_error_of(a_.get());
    a_.reset();
    errno = EIO;
    return false;
}
