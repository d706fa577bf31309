// SHA-256 digests of files, taken on a thread of their own while the main
// thread reads or writes the same files (kittool build its sources, kittool
// extract what it installs). The digest thread reads each file back through
// a descriptor of its own, from the page cache where its bytes have just
// been, so a digest costs the main thread no time where a second core is
// free. Digests are taken in the order they were added; one the thread has
// not begun when it is asked for is taken by the asking thread itself, so
// that at the end of a run both cores hash.
//
// The thread blocks every signal: they are the main thread's, whose
// handlers clean up. Every call comes from one thread, the one that writes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kittool {

class DigestThread {
public:
    using Id = std::size_t;

    DigestThread();
    // Digests not asked for are given up.
    ~DigestThread();
    DigestThread(const DigestThread&) = delete;
    DigestThread& operator=(const DigestThread&) = delete;

    // A digest of the file open (for reading) on `fd`, from its first byte.
    // The descriptor is duplicated: the caller may close its own once the
    // file is complete. Throws KitToolError when it cannot be duplicated.
    Id add(int fd);
    // The file's first `n` bytes are in it and may be read back.
    void ready(Id id, std::int64_t n);
    // The file is complete, `n` bytes long.
    void complete(Id id, std::int64_t n);
    // The digest is not wanted any more.
    void drop(Id id);
    // The digest of a complete file, as 64 lowercase hex digits; waits for
    // it, or takes it here if the thread has not begun it. Once given, the
    // digest is forgotten. Throws KitToolError when the file cannot be read
    // back.
    std::string hex(Id id);
    // The same when the digest is done already; nothing (and no wait) when not.
    std::optional<std::string> hex_if_done(Id id);

private:
    struct Job;
    enum class State { waiting, hashing, done, dropped };
    // The first job in order no one hashes yet; nullptr when none.
    Job* next_job();
    // Hashes `job` on the calling thread until it is done or dropped;
    // `lock` is held on entry and on return.
    void hash(Job& job, std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& buffer);
    // The digest of a done job, which is then forgotten.
    std::string take(std::map<Id, std::unique_ptr<Job>>::iterator it);
    void run();  // the thread

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Id, std::unique_ptr<Job>> jobs_;  // by Id, in the order added
    Id next_id_ = 0;
    bool stop_ = false;
    std::vector<std::uint8_t> own_buffer_;  // for the digests taken by the asking thread
    std::thread thread_;                    // last: started once the rest is ready
};

}  // namespace kittool
