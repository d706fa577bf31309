#include "kit/archive/image_shelf.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "kit/stop_signals.h"

namespace {

// The current member of `cursor` whole into `bytes`, through libarchive.
bool read_in_place(ArchiveCursor& cursor, std::vector<std::uint8_t>& bytes, std::string& why) {
    const std::uint8_t* block = nullptr;
    std::size_t n = 0;
    std::int64_t at = 0;
    for (int r; (r = cursor.read_in_place(block, n, at)) != 0;) {
        if (r < 0) {
            why = cursor.error();
            return false;
        }
        if (at + static_cast<std::int64_t>(n) > kMaxHeldImage) {
            why = "the disk image has grown past " + std::to_string(kMaxHeldImage) + " bytes since it was first read";
            return false;
        }
        if (at < static_cast<std::int64_t>(bytes.size())) {
            why = "the archive gives the disk image's bytes out of order";
            return false;
        }
        bytes.resize(static_cast<std::size_t>(at));  // a hole reads as zeros
        bytes.insert(bytes.end(), block, block + n);
    }
    return true;
}

// The image in `member`, read whole through `cursor` into memory from
// `pool`; nullptr with the reason in `why` when the read fails, the member
// is larger than an image may be, or it is no usable image.
// A member's place in a zip, where ZipMembers can take it out.
struct ZipPlace {
    ZipMembers* zip = nullptr;
    std::int64_t index = -1;
};

ZipPlace place_in(ZipMembers* zip, const std::map<long, std::int64_t>& index, long member) {
    const auto found = index.find(member);
    return found == index.end() ? ZipPlace{} : ZipPlace{zip, found->second};
}

std::shared_ptr<const FatImage> take_out(ArchiveCursor& cursor, long member, const std::shared_ptr<BytePool>& pool,
                                         std::string& why, ZipPlace place = {}) {
    std::vector<std::uint8_t> bytes = pool->take();
    const auto fail = [&](std::string reason) -> std::shared_ptr<const FatImage> {
        why = std::move(reason);
        pool->give(std::move(bytes));
        return nullptr;
    };
    const ZipMembers::Result zipped = place.zip != nullptr && place.index >= 0
                                          ? place.zip->take_out(place.index, kMaxHeldImage, bytes, why)
                                          : ZipMembers::Result::elsewhere;
    if (zipped == ZipMembers::Result::failed) return fail(why);
    if (zipped == ZipMembers::Result::elsewhere) {
        bytes.clear();
        if (!cursor.go_to(member, 0)) return fail(cursor.error());
        if (!read_in_place(cursor, bytes, why)) return fail(why);
    }
    // The bytes go back to the pool when the last file of the image is done.
    const std::weak_ptr<BytePool> back = pool;
    const auto give_back = [back](std::vector<std::uint8_t>&& used) {
        if (const std::shared_ptr<BytePool> p = back.lock()) p->give(std::move(used));
    };
    FatProblem problem;
    auto image = FatImage::open(std::make_shared<MemoryImageBytes>(std::move(bytes), give_back), problem);
    if (!image) why = "the disk image is no longer the one first read";
    return image;
}

}  // namespace

std::vector<std::uint8_t> BytePool::take() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!spare_.empty()) {
            std::vector<std::uint8_t> bytes = std::move(spare_.back());
            spare_.pop_back();
            bytes.clear();
            return bytes;
        }
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(kMaxHeldImage) / 2);
    return bytes;
}

void BytePool::give(std::vector<std::uint8_t>&& bytes) noexcept {
    try {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < kMaxImagesAhead + 2) spare_.push_back(std::move(bytes));
    } catch (...) {
        // the memory is simply freed
    }
}

// One image taken out on a thread of its own, through a read position of
// its own. Whatever goes wrong there leaves no image, and the image is then
// taken out again in turn, where the failure is met and told.
class ImageShelf::Job {
public:
    Job(std::unique_ptr<ArchiveCursor> cursor, long member, std::shared_ptr<BytePool> pool, ZipPlace place)
        : cursor_(std::move(cursor)), thread_(stop::start_quiet([this, member, pool, place] {
              try {
                  std::string why;
                  image_ = take_out(*cursor_, member, pool, why, place);
              } catch (...) {
                  image_.reset();
              }
          })) {}
    ~Job() {
        if (thread_.joinable()) thread_.join();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Waits for the thread; the image (or none) is handed out, and the read
    // position back, for the next job.
    std::shared_ptr<const FatImage> finish(std::vector<std::unique_ptr<ArchiveCursor>>& spare) {
        if (thread_.joinable()) thread_.join();
        spare.push_back(std::move(cursor_));
        return std::move(image_);
    }

private:
    std::unique_ptr<ArchiveCursor> cursor_;
    std::shared_ptr<const FatImage> image_;  // set by the thread, read once it has ended
    std::thread thread_;
};

ImageShelf::ImageShelf(std::string path, std::shared_ptr<ArchiveCursor> cursor, std::vector<long> images,
                       const std::vector<std::string>& names, bool ahead)
    : path_(std::move(path)),
      cursor_(std::move(cursor)),
      images_(std::move(images)),
      ahead_(ahead ? std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxImagesAhead) : 0) {
    if (!ahead) return;
    zip_ = ZipMembers::open(path_);
    if (!zip_) return;
    // A member the central directory does not name as libarchive did is
    // taken out through libarchive.
    for (std::size_t i = 0; i < images_.size() && i < names.size(); ++i)
        if (const std::int64_t index = zip_->index_of(names[i]); index >= 0) zip_index_[images_[i]] = index;
}

ImageShelf::~ImageShelf() = default;

std::shared_ptr<const FatImage> ImageShelf::image(long member) {
    if (held_ && held_member_ == member) return held_;
    held_.reset();
    held_member_ = -1;
    std::shared_ptr<const FatImage> image;
    if (const auto job = jobs_.find(member); job != jobs_.end()) {
        image = job->second->finish(spare_);
        jobs_.erase(job);
    }
    if (!image) image = take_out(*cursor_, member, pool_, failure_, place_in(zip_.get(), zip_index_, member));
    if (!image) return nullptr;
    failure_.clear();
    held_ = image;
    held_member_ = member;
    if (ahead_ > 0) plan_after(member);
    return image;
}

// The images after `member` in the archive's order are the ones the next
// reads most likely want: those are being taken out, and no others.
void ImageShelf::plan_after(long member) {
    const auto here = std::upper_bound(images_.begin(), images_.end(), member);
    const auto end = here + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ahead_, images_.end() - here));
    for (auto job = jobs_.begin(); job != jobs_.end();) {
        if (std::find(here, end, job->first) != end) {
            ++job;
            continue;
        }
        job->second->finish(spare_);
        job = jobs_.erase(job);
    }
    for (auto next = here; next != end; ++next) {
        if (jobs_.count(*next) != 0) continue;
        // Each read position moves on through the archive from job to job,
        // so that reaching the next image passes over few members.
        std::unique_ptr<ArchiveCursor> cursor;
        if (spare_.empty()) {
            cursor = std::make_unique<ArchiveCursor>(path_);
        } else {
            cursor = std::move(spare_.back());
            spare_.pop_back();
        }
        try {
            jobs_.emplace(*next, std::make_unique<Job>(std::move(cursor), *next, pool_, place_in(zip_.get(), zip_index_, *next)));
        } catch (const std::system_error&) {
            return;  // no thread to be had: the images are taken out in turn
        }
    }
}
