// The disk images of an archive, each taken out whole into memory when a
// file of it is first read, and the last one kept for its next files. An
// image is never written to disk.
//
// Where every member of the archive can be reached on its own (a zip file:
// its members are compressed one by one and found through its central
// directory), the images that follow in the archive's order are taken out
// ahead, each on a thread of its own with a read of the archive of its
// own, so that unpacking keeps every processor busy while the files of the
// image at hand are written. Elsewhere (a compressed tar, a solid 7z)
// reaching a member means unpacking all before it, and images are taken
// out in turn through the archive's one read position.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/archive/archive_cursor.h"
#include "kit/archive/zip_members.h"
#include "kit/fat_image.h"

// The largest image taken out of an archive: more than any diskette holds.
inline constexpr std::int64_t kMaxHeldImage = 4 << 20;
// Images taken out ahead at most, besides the one at hand: one per
// processor, at least two, and never more than this, so that memory stays
// within a few images whatever the archive holds.
inline constexpr std::size_t kMaxImagesAhead = 4;

// The memory of images no longer held, kept for the next ones, so that
// taking out an image reuses it rather than asking the system for more.
// Shared by the threads that take images out.
class BytePool {
public:
    // Empty bytes, with room for an image where any is kept.
    std::vector<std::uint8_t> take();
    void give(std::vector<std::uint8_t>&& bytes) noexcept;

private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> spare_;
};

class ImageShelf {
public:
    // `images`: the members that are disk images, in the archive's order,
    // and `names` their paths in it; `ahead`: whether each can be reached
    // on its own (a zip file, whose members are then taken out through
    // ZipMembers where it can).
    ImageShelf(std::string path, std::shared_ptr<ArchiveCursor> cursor, std::vector<long> images,
               const std::vector<std::string>& names, bool ahead);
    ~ImageShelf();
    ImageShelf(const ImageShelf&) = delete;
    ImageShelf& operator=(const ImageShelf&) = delete;

    // The image in `member`; nullptr when it cannot be taken out (the
    // cursor's error() says why when the archive failed).
    std::shared_ptr<const FatImage> image(long member);
    // Why the last image could not be taken out.
    const std::string& failure() const { return failure_; }

private:
    class Job;

    void plan_after(long member);

    std::string path_;
    std::shared_ptr<ArchiveCursor> cursor_;
    std::shared_ptr<BytePool> pool_ = std::make_shared<BytePool>();
    std::vector<long> images_;
    std::shared_ptr<ZipMembers> zip_;            // the zip's members by libzip; nullptr when not a zip
    std::map<long, std::int64_t> zip_index_;     // each image member's index in the zip's central directory
    std::size_t ahead_;  // images taken out ahead; 0: none
    std::shared_ptr<const FatImage> held_;
    long held_member_ = -1;
    std::map<long, std::unique_ptr<Job>> jobs_;
    std::vector<std::unique_ptr<ArchiveCursor>> spare_;
    std::string failure_;  // read positions of jobs that ended
};
