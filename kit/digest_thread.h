// SHA-256 digests of files (libcrypto's, kit/sha256.h), taken on a thread
// of their own while the main thread reads or writes the same files (the
// kit tool's build its sources, every front end what it installs). The
// digest thread reads each file back through a descriptor of its own, from
// the page cache where its bytes have just been, so a digest costs the main
// thread no time where a second core is free, and the main thread may keep
// copying inside the kernel. Digests are taken in the order they were
// added; one the thread has not begun when it is asked for is taken by the
// asking thread itself, so that at the end of a run both cores hash. Where
// the system gives no thread, the asking thread takes every digest.
//
// Whatever fails is said here as a code, and put into words by the front
// end.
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

enum class DigestProblem {
    none,
    read_failed,    // a read of the file back failed (error holds errno)
    ended_early,    // the file ended before the size it was said to have
    hash_failed,    // libcrypto could not hash (hash_error holds what it said)
};

struct DigestResult {
    std::string hex;  // the digest, when problem is none
    DigestProblem problem = DigestProblem::none;
    int error = 0;             // errno of a failed read
    std::string hash_error;    // what a failed hash said
};

class DigestThread {
public:
    using Id = std::size_t;

    DigestThread();
    // Digests not asked for are given up.
    ~DigestThread();
    DigestThread(const DigestThread&) = delete;
    DigestThread& operator=(const DigestThread&) = delete;

    // A digest of the file open for reading on `fd`, from its first byte.
    // The descriptor is duplicated: the caller may close its own once the
    // file is complete. Nothing (errno says why) when it cannot be.
    std::optional<Id> add(int fd);
    // The file's first `n` bytes are in it and may be read back.
    void ready(Id id, std::int64_t n);
    // The file is complete, `n` bytes long.
    void complete(Id id, std::int64_t n);
    // The digest is not wanted any more.
    void drop(Id id);
    // The digest of a complete file; waits for it, or takes it here if the
    // thread has not begun it. Once given, the digest is forgotten.
    DigestResult digest(Id id);
    // The same when the digest is done already; nothing (and no wait) when not.
    std::optional<DigestResult> digest_if_done(Id id);

private:
    struct Job;
    enum class State { waiting, hashing, done, dropped };
    using Jobs = std::map<Id, std::unique_ptr<Job>>;
    // The job of `id`; a caller's mistake when there is none.
    Jobs::iterator find(Id id);
    // The first job in order no one hashes yet; nullptr when none.
    Job* next_job();
    // Hashes `job` on the calling thread until it is done or dropped;
    // `lock` is held on entry and on return.
    void hash(Job& job, std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& buffer);
    // The result of a done job, which is then forgotten.
    DigestResult take(Jobs::iterator it);
    void run();  // the thread

    std::mutex mutex_;
    std::condition_variable changed_;
    Jobs jobs_;  // by Id, in the order added
    Id next_id_ = 0;
    bool stop_ = false;
    std::vector<std::uint8_t> own_buffer_;  // for the digests taken by the asking thread
    std::thread thread_;                    // not joinable when the system gave none
};

// Tells the digest thread how far a file being written on `fd` is, about
// once per kReadyStep bytes handed on, so the thread reads it back as it
// goes. The descriptor's offset is the measure: bytes still in a buffer of
// the writer's are not in the file yet, and bytes copied in the kernel are.
class DigestFeed {
public:
    static constexpr std::int64_t kReadyStep = 1 << 20;

    DigestFeed(DigestThread& digests, DigestThread::Id id, int fd) : digests_(digests), id_(id), fd_(fd) {}
    // `n` more bytes were handed on to the file.
    void chunk(std::size_t n);
    // Every byte of the file is written (the writer's buffer flushed).
    DigestThread::Id complete();

private:
    DigestThread& digests_;
    DigestThread::Id id_;
    int fd_;
    std::int64_t since_ = 0;  // bytes handed on since the thread was last told
};

// One file's digest on the digest thread while the pass writes it: the feed
// that tells the thread how far the file is, and the digest once every byte
// is in; given up, unless it was taken, when the check goes (the file is
// left, the run fails).
class DigestCheck {
public:
    DigestCheck(DigestThread& digests, DigestThread::Id id, int fd) : digests_(digests), id_(id), feed_(digests, id, fd) {}
    ~DigestCheck() {
        if (!taken_) digests_.drop(id_);
    }
    DigestCheck(const DigestCheck&) = delete;
    DigestCheck& operator=(const DigestCheck&) = delete;

    DigestFeed& feed() { return feed_; }
    // Every byte is in the file (the writer's buffer flushed).
    void complete() {
        if (!completed_) feed_.complete();
        completed_ = true;
    }
    // Its digest, waited for; the file is complete by now.
    DigestResult result() {
        complete();
        taken_ = true;
        return digests_.digest(id_);
    }
    // The same when the digest is done already; nothing (and no wait) when not.
    std::optional<DigestResult> result_if_done() {
        complete();
        std::optional<DigestResult> r = digests_.digest_if_done(id_);
        if (r) taken_ = true;
        return r;
    }

private:
    DigestThread& digests_;
    DigestThread::Id id_;
    DigestFeed feed_;
    bool completed_ = false;  // the thread was told the file is complete
    bool taken_ = false;      // the digest was given: nothing to give up
};
