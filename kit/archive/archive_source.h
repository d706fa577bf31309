// An archive as a source of volume files, read through libarchive: zip, 7z,
// tar (with any of libarchive's compression filters), ISO 9660, cpio, rar.
// It may hold the kit's files themselves, in any folder of it, or the disk
// images of the kit (one level: an image inside an image is not looked
// into). Only the kit tool links this; the installer never reads archives.
//
// The archive is read front to back. Opening it reads it once to learn its
// members and the files of its images; the files' bytes are then read as
// they are asked for, going on from where the last read stopped, so a kit
// whose volumes come in the archive's order is read in one more pass. An
// image is held in memory while its files are read (images are diskettes:
// kMaxHeldImage bounds them; see ImageShelf); nothing is written to disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/archive/image_shelf.h"
#include "kit/fat_image.h"
#include "kit/image_forms.h"
#include "kit/volume_source.h"

struct ArchiveProblem {
    bool recognised = false;      // libarchive reads the file as an archive
    std::string error;            // libarchive's words for a failure reading it
    std::string image;            // the member that is an image that cannot be used
    FatProblem fat;               // why, when it is one
    bool image_too_large = false; // why: it is larger than kMaxHeldImage
    std::string form = "raw";     // the form that image is kept in
    std::string unreadable;       // why an image in another form cannot be read at all
};

class ArchiveCursor;
class ImageShelf;

class ArchiveSource : public VolumeSource {
public:
    // Reads the archive `path` once through. nullptr with `problem` set when
    // it is no archive (recognised false) or one that cannot be used. A
    // member in a form that `unpacker` reads is unpacked then, and held in
    // memory as the raw image it keeps.
    static std::unique_ptr<ArchiveSource> open(const std::string& path, ArchiveProblem& problem,
                                               const ImageUnpacker* unpacker = nullptr);

    SourceFile open(std::string_view name, int nth) override;
    const std::string& label() const override { return path_; }

    // A file of the archive, or of an image in it.
    struct Entry {
        std::string name;         // the file name, without its folders
        std::string where;        // "kit.zip:DISK2.IMG:VOL2.DAT"
        long member = 0;          // the archive member (from 0, counting every header)
        long image_file = -1;     // its index among the image's files, -1 for a member itself
        std::int64_t size = -1;   // -1: not known before it is read
        std::shared_ptr<const FatImage> held;  // the image unpacked from a member in another form
        std::string form;         // the form of the image it is in; "" for a member itself
    };

    explicit ArchiveSource(std::string path);
    ~ArchiveSource() override;

private:
    // The entries of the files of the image in `member`: `held` when it
    // is kept in memory, unpacked from another form; else `image`, whose
    // files are read from the archive when they are asked for.
    void add_image_files(long member, const std::string& member_path, std::shared_ptr<const FatImage> held,
                         const std::string& form, const FatImage* image = nullptr);

    std::string path_;
    std::vector<Entry> entries_;
    std::shared_ptr<ArchiveCursor> cursor_;
    std::shared_ptr<ImageShelf> shelf_;
};
