#include "kit/folder_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fs.h"
#include "kit/stop_signals.h"

namespace {

// Threads that look at a folder's files at most.
constexpr std::size_t kMaxLookers = 8;

}  // namespace

std::int64_t PlainFileStream::size() const {
    struct stat st;
    if (::fstat(file_.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

long PipedFileStream::read(std::uint8_t* buffer, std::size_t wanted) {
    if (!file_.is_open() && !file_.open(path_)) return -1;
    const long n = file_.read(buffer, wanted);
    if (n > 0) position_ += n;
    return n;
}

namespace {

// Opens the folder's own file `name` into `file` when it can hold a
// volume's bytes (a regular file; a FIFO is found before this); else why
// not: the system's error, EISDIR for a directory, ENODEV for a device or
// a socket. A dry run and the run must agree, so what no read can serve is
// refused here, where both find their volumes, and a device is not even
// opened (some act when opened).
int not_a_volume(const std::string& name, fsys::InputFile& file) {
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return ENODEV;
    if (!file.open(name)) return errno;
    // Looked at once more, opened: it may have changed in between.
    int error = 0;
    if (::fstat(file.fd(), &st) != 0) error = errno;
    else if (!S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    if (error != 0) file.close();
    return error;
}

}  // namespace

OpenedImage open_packed_image(const std::string& where, const ImageBytes& file, const ImageUnpacker& unpacker) {
    OpenedImage opened;
    opened.problem.image = where;
    std::uint8_t head[kFormProbeBytes] = {};
    const long n = file.read_at(0, head, sizeof head);
    const std::string form = n > 0 ? unpacker.form_of(head, static_cast<std::size_t>(n)) : "";
    if (form.empty()) return opened;
    opened.problem.form = form;
    std::vector<std::uint8_t> raw;
    std::string why;
    switch (unpacker.unpack(form, file, raw, why)) {
        case ImageUnpacker::Result::not_image: return opened;
        case ImageUnpacker::Result::failed:
            opened.recognised = true;
            opened.problem.unreadable = why;
            return opened;
        case ImageUnpacker::Result::image: break;
    }
    opened.recognised = true;
    auto bytes = std::make_shared<MemoryImageBytes>(std::move(raw));
    if (bytes->size() < static_cast<std::int64_t>(kBootSectorSize) || !FatImage::recognise(*bytes)) {
        opened.problem.unreadable = "it holds no FAT12 or FAT16 volume";
        return opened;
    }
    opened.image = FatImage::open(std::move(bytes), opened.problem.problem);
    return opened;
}

OpenedImage open_image_file(const std::string& path, const ImageUnpacker* unpacker) {
    OpenedImage opened;
    opened.problem.image = path;
    opened.problem.form = "raw";
    // Only a regular file is looked into: a pipe or a device would be read
    // away or block, and some devices act when merely opened.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return opened;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return opened;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return opened;
    }
    auto bytes = std::make_shared<FileImageBytes>(fd, st.st_size);
    if (unpacker != nullptr) {
        OpenedImage packed = open_packed_image(path, *bytes, *unpacker);
        if (packed.recognised) return packed;
    }
    if (st.st_size < static_cast<off_t>(kBootSectorSize) || !FatImage::recognise(*bytes)) return opened;
    opened.recognised = true;
    opened.image = FatImage::open(std::move(bytes), opened.problem.problem);
    return opened;
}

std::unique_ptr<FolderSource> FolderSource::open(const std::string& path, const ImageUnpacker* unpacker) {
    auto folder = std::make_unique<FolderSource>(path);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(path.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    // Each file is looked at on its own; an image in another form may take
    // a child process some time to unpack, so several are looked at at once.
    std::vector<OpenedImage> opened(names.size());
    std::atomic<std::size_t> next{0};
    const auto look = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < names.size();) {
            try {
                opened[i] = open_image_file(path + "/" + names[i], unpacker);
            } catch (const std::exception& e) {
                opened[i].recognised = true;
                opened[i].problem.image = path + "/" + names[i];
                opened[i].problem.unreadable = e.what();
            }
        }
    };
    std::vector<std::thread> helpers;
    if (unpacker != nullptr) {
        // Most of that time is the looker's waiting for the child, so there
        // are more lookers than processors.
        const std::size_t wanted = std::min<std::size_t>(kMaxLookers - 1, names.size());
        for (std::size_t k = 0; k < wanted; ++k) {
            try {
                helpers.push_back(stop::start_quiet(look));
            } catch (const std::system_error&) {
                break;  // no more threads: the files are looked at by fewer
            }
        }
    }
    look();
    for (std::thread& t : helpers) t.join();
    for (OpenedImage& o : opened) {
        if (o.image)
            folder->images_.push_back(
                std::make_unique<ImageSource>(o.problem.image, std::move(o.image), std::move(o.problem.form)));
        else if (o.recognised) folder->unusable_.push_back(std::move(o.problem));
    }
    return folder;
}

SourceFile FolderSource::open(std::string_view name, int nth) {
    SourceFile found;
    // The folder's own file comes first, found as the installer finds it.
    const std::string own = fsys::resolve_case(path_ + "/" + std::string(name));
    fsys::InputFile file;
    if (fsys::is_fifo(own)) {
        if (nth == 0) {
            found.where = own;
            found.stream = std::make_unique<PipedFileStream>(own);
            return found;
        }
        --nth;
    } else if (const int refused = not_a_volume(own, file); file.is_open() || refused != ENOENT) {
        if (nth == 0) {
            found.where = own;
            if (file.is_open()) found.stream = std::make_unique<PlainFileStream>(std::move(file));
            else found.error = refused;
            return found;
        }
        --nth;
    }
    for (const auto& image : images_) {
        // How many of the image's files bear the name: the nth may be further on.
        int held = 0;
        while (image->open(name, held).stream) ++held;
        if (nth < held) return image->open(name, nth);
        nth -= held;
    }
    found.error = ENOENT;
    return found;
}
