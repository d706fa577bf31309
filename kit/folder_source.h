// A folder as a source of volume files: its own files, found by the name or
// its twin in another case as the installer finds them, then the files of
// the disk images it holds, image by image in the byte order of their names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kit/fat_image.h"
#include "kit/fs.h"
#include "kit/image_forms.h"
#include "kit/volume_source.h"

// An image that cannot be used, and where it is.
struct ImageProblem {
    std::string image;       // the image file, as it was reached
    std::string form = "raw";  // the form it is kept in: "raw", or an unpacker's name ("TeleDisk")
    FatProblem problem;      // why its FAT volume cannot be used
    std::string unreadable;  // why an image in another form cannot be read at all; "" when it can
};

// A folder's own file, opened and read by the file layer as the
// installer's volumes are.
class PlainFileStream : public VolumeStream {
public:
    explicit PlainFileStream(fsys::InputFile file) : file_(std::move(file)) {}
    long read(std::uint8_t* buffer, std::size_t wanted) override { return file_.read(buffer, wanted); }
    bool seek(std::int64_t offset) override { return file_.seek(offset); }
    // A regular file's size; -1 for anything else (a pipe, a device).
    std::int64_t size() const override;
    int fd() const override { return file_.fd(); }

private:
    fsys::InputFile file_;
};

// A folder's own file that is a FIFO: a volume piped in from elsewhere,
// read once, in order, as cat reads one. It is opened at its first read,
// so that finding it or asking its size (which cannot be known) takes
// nothing from the writer; a seek only succeeds where the stream stands.
class PipedFileStream : public VolumeStream {
public:
    explicit PipedFileStream(std::string path) : path_(std::move(path)) {}
    long read(std::uint8_t* buffer, std::size_t wanted) override;
    bool seek(std::int64_t offset) override { return offset == position_; }
    std::int64_t size() const override { return -1; }

private:
    std::string path_;  // the name as found, opened as it is
    fsys::InputFile file_;
    std::int64_t position_ = 0;
};

// The disk image in the file `path`: a raw FAT12/16 image, or one kept in a
// form that `unpacker` (if any) reads, unpacked into memory.
struct OpenedImage {
    std::shared_ptr<const FatImage> image;  // nullptr when the file is none, or one that cannot be used
    bool recognised = false;                // the file is an image (raw or in a known form)
    ImageProblem problem;                   // why a recognised image cannot be used
};
OpenedImage open_image_file(const std::string& path, const ImageUnpacker* unpacker = nullptr);

// The image that `file` holds when it is kept in a form that `unpacker`
// reads, unpacked and indexed; `where` names the file in messages. Not
// recognised when the file is in no such form.
OpenedImage open_packed_image(const std::string& where, const ImageBytes& file, const ImageUnpacker& unpacker);

class FolderSource : public VolumeSource {
public:
    // Looks at every regular file of the folder for a disk image, raw or in
    // a form that `unpacker` reads.
    static std::unique_ptr<FolderSource> open(const std::string& path, const ImageUnpacker* unpacker = nullptr);

    SourceFile open(std::string_view name, int nth) override;
    const std::string& label() const override { return path_; }
    // The images found in it, in name order.
    const std::vector<std::unique_ptr<ImageSource>>& images() const { return images_; }
    // The files that look like disk images and cannot be used: whether that
    // refuses the folder is the caller's to say, once it knows the kit's own
    // file names (a volume may begin with the bytes of an image it carries).
    const std::vector<ImageProblem>& unusable() const { return unusable_; }

    // A folder with no images yet; open() looks for them.
    explicit FolderSource(std::string path) : path_(std::move(path)) {}

private:
    std::string path_;
    std::vector<std::unique_ptr<ImageSource>> images_;
    std::vector<ImageProblem> unusable_;
};
