// Digests of files, taken on a thread of their own while the main thread
// reads or writes the same files (the kit tool's build its sources, every
// front end what it installs). The digest thread reads each file back
// through a descriptor of its own, from the page cache where its bytes have
// just been, so a digest costs the main thread no time where a second core
// is free, and the main thread may keep copying inside the kernel. Digests
// are taken in the order they were added; one the thread has not begun when
// it is asked for is taken by the asking thread itself, so that at the end
// of a run both cores hash.
//
// The hash is the front end's: the installer's is plain C++, the kit tool's
// libcrypto's. Whatever fails is said here as a code, and put into words by
// the front end.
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

// A hash fed in pieces: what the digest thread hashes with.
class DigestEngine {
public:
    virtual ~DigestEngine() = default;
    virtual void update(const std::uint8_t* data, std::size_t n) = 0;
    // The digest of everything fed, as lowercase hex digits.
    virtual std::string hex() = 0;
};

// Any class with update(data, n) and hex() as an engine.
template <typename Hash>
class EngineOf final : public DigestEngine {
public:
    void update(const std::uint8_t* data, std::size_t n) override { hash_.update(data, n); }
    std::string hex() override { return hash_.hex(); }

private:
    Hash hash_;
};

// Makes a fresh engine for each file; it may throw, and the file's digest
// then fails.
using MakeEngine = std::unique_ptr<DigestEngine> (*)();

template <typename Hash>
std::unique_ptr<DigestEngine> make_engine() {
    return std::make_unique<EngineOf<Hash>>();
}

enum class DigestProblem {
    none,
    read_failed,    // a read of the file back failed (error holds errno)
    ended_early,    // the file ended before the size it was said to have
    engine_failed,  // the hash itself failed (engine_error holds what it said)
};

struct DigestResult {
    std::string hex;  // the digest, when problem is none
    DigestProblem problem = DigestProblem::none;
    int error = 0;             // errno of a failed read
    std::string engine_error;  // what a failed engine said
};

class DigestThread {
public:
    using Id = std::size_t;

    explicit DigestThread(MakeEngine make);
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

    MakeEngine make_;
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
