#include "kit/folder_source.h"

#include <algorithm>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fs.h"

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

std::shared_ptr<const FatImage> open_image_file(const std::string& path, bool& recognised, FatProblem& problem) {
    recognised = false;
    // Only a regular file is looked into: a pipe or a device would be read
    // away or block, and some devices act when merely opened.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kBootSectorSize)) {
        ::close(fd);
        return nullptr;
    }
    auto bytes = std::make_shared<FileImageBytes>(fd, st.st_size);
    if (!FatImage::recognise(*bytes)) return nullptr;
    recognised = true;
    return FatImage::open(std::move(bytes), problem);
}

std::unique_ptr<FolderSource> FolderSource::open(const std::string& path) {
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
    for (const std::string& name : names) {
        const std::string file = path + "/" + name;
        bool recognised = false;
        FatProblem problem;
        std::shared_ptr<const FatImage> image = open_image_file(file, recognised, problem);
        if (image) folder->images_.push_back(std::make_unique<ImageSource>(file, std::move(image)));
        else if (recognised) folder->unusable_.push_back(ImageProblem{file, problem});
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
