/*
 * Hashes files with SHA-256 on a background thread, both while their bytes are still being written
 * and when they are already on disk. add duplicates a descriptor into a Job keyed by a rising Id,
 * ready and complete say how many bytes may be read, and hex waits for the digest. Jobs, their
 * states and counts are shared under one mutex with one condition variable. The thread takes
 * waiting jobs in Id order. A hex caller that finds its job not begun hashes it itself with its
 * own buffer, and the state change under the lock gives each job to a single thread.
 */
#include "kittool/digest_thread.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "kit/stop_signals.h"
#include "kittool/error.h"
#include "kittool/sha256.h"

namespace kittool {

namespace {

// Bytes read back at a time; the thread is woken only once this much is
// waiting, or the file is complete, so small writes cost it no wake-up each.
constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

// A job goes from waiting to hashing to done, or to dropped while hashing. A size of -1 marks it
// as not yet complete.
struct DigestThread::Job {
    int fd = -1;               // the job's own descriptor, -1 once closed
    Sha256 digest;
    std::int64_t ready = 0;    // bytes that may be read back
    std::int64_t size = -1;    // all of them, once the file is complete
    std::int64_t hashed = 0;
    State state = State::waiting;
    std::string hex;           // when done without error
    std::string error;         // why the file could not be read back

    ~Job() { close_fd(); }
    void close_fd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// own_buffer_ is the buffer a caller of hex hashes with, kept apart from the thread's own.
DigestThread::DigestThread() : own_buffer_(kPiece), thread_(stop::start_quiet([this] { run(); })) {}

// stop_ makes run return and any hash in progress break off with its job erased; join waits for
// that.
DigestThread::~DigestThread() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

DigestThread::Id DigestThread::add(int fd) {
    auto job = std::make_unique<Job>();
    // F_DUPFD_CLOEXEC gives the job its own descriptor, closed when hashing ends or the Job is
    // destroyed.
    job->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (job->fd < 0)
        throw KitToolError(std::string("cannot keep a file open for its SHA-256: ") + std::strerror(errno));
    const std::lock_guard<std::mutex> lock(mutex_);
    const Id id = next_id_++;
    jobs_.emplace(id, std::move(job));
    return id;
}

void DigestThread::ready(Id id, std::int64_t n) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Job& job = *jobs_.at(id);
        // ready never moves back, so a smaller n is ignored. The thread is woken only once a whole
        // piece is waiting, for example after 256 KiB.
        job.ready = std::max(job.ready, n);
        wake = job.ready - job.hashed >= static_cast<std::int64_t>(kPiece);
    }
    if (wake) changed_.notify_all();
}

void DigestThread::complete(Id id, std::int64_t n) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Job& job = *jobs_.at(id);
        // The total becomes both ready and size, which may lower ready to it.
        job.ready = n;
        job.size = n;
    }
    changed_.notify_all();
}

void DigestThread::drop(Id id) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = jobs_.find(id);
        if (it == jobs_.end()) return;
        // A job being hashed is the thread's until it sees the mark.
        if (it->second->state == State::hashing) it->second->state = State::dropped;
        else jobs_.erase(it);
    }
    changed_.notify_all();
}

std::string DigestThread::hex(Id id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = jobs_.find(id);
    Job& job = *it->second;
    // The digest is only asked for after complete has given the size.
    if (job.size < 0) throw std::logic_error("the digest of an incomplete file was asked for");
    if (job.state == State::waiting) {
        job.state = State::hashing;
        hash(job, lock, own_buffer_);
    }
    // When the background thread holds the job, this waits until hash marks it done.
    changed_.wait(lock, [&] { return job.state == State::done; });
    return take(it);
}

std::optional<std::string> DigestThread::hex_if_done(Id id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = jobs_.find(id);
    // A job not yet done is left in place; a done one is removed, as hex does.
    if (it->second->state != State::done) return std::nullopt;
    return take(it);
}

std::string DigestThread::take(std::map<Id, std::unique_ptr<Job>>::iterator it) {
    // The job leaves the map before its error is thrown, so each Id can be taken only once.
    const std::unique_ptr<Job> job = std::move(it->second);
    jobs_.erase(it);
    if (!job->error.empty()) throw KitToolError("cannot read a file back for its SHA-256: " + job->error);
    return job->hex;
}

DigestThread::Job* DigestThread::next_job() {
    for (auto& [id, job] : jobs_)
        if (job->state == State::waiting) return job.get();
    return nullptr;
}

void DigestThread::hash(Job& job, std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& buffer) {
    for (;;) {
        if (job.state == State::dropped || stop_) break;
        // waiting is the bytes ready but not yet hashed. The loop sleeps until a whole buffer of
        // them is ready or the file is complete, then reads at most one buffer.
        const std::int64_t waiting = job.ready - job.hashed;
        const bool complete = job.size >= 0;
        if (complete && waiting == 0) {
            try {
                job.hex = job.digest.hex();
            } catch (const KitToolError& e) {
                job.error = e.what();
            }
            break;
        }
        if (waiting < static_cast<std::int64_t>(buffer.size()) && !complete) {
            changed_.wait(lock);
            continue;
        }
        // The job is this thread's while it is hashing: nothing else reads
        // or changes its descriptor, digest or count meanwhile.
        const auto want = static_cast<std::size_t>(std::min(waiting, static_cast<std::int64_t>(buffer.size())));
        const std::int64_t at = job.hashed;
        // Unlocking lets add, ready and the other jobs proceed during the read and the hashing.
        lock.unlock();
        ssize_t n;
        do n = ::pread(job.fd, buffer.data(), want, static_cast<off_t>(at));
        while (n < 0 && errno == EINTR);
        const int error = errno;
        std::string failure;
        if (n > 0) {
            try {
                job.digest.update(buffer.data(), static_cast<std::size_t>(n));
            } catch (const KitToolError& e) {
                failure = e.what();
            }
        } else {
            // A read of 0 bytes before the declared size is reached means the file is shorter than
            // that size.
            failure = n < 0 ? std::strerror(error) : "it ended before its last byte";
        }
        lock.lock();
        if (!failure.empty()) {
            job.error = failure;
            break;
        }
        job.hashed += n;
    }
    job.close_fd();
    // A dropped or stopped job is erased here. Otherwise it stays as done until hex or hex_if_done
    // takes it.
    if (job.state == State::dropped || stop_) {
        // Given up: forgotten here, as no one will ask for it.
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
            if (it->second.get() == &job) {
                jobs_.erase(it);
                break;
            }
    } else {
        job.state = State::done;
    }
    changed_.notify_all();
}

void DigestThread::run() {
    std::vector<std::uint8_t> buffer(kPiece);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Job* job = nullptr;
        // The predicate stores the job it finds in `job` as a side effect.
        changed_.wait(lock, [&] { return stop_ || (job = next_job()) != nullptr; });
        if (stop_) return;
        job->state = State::hashing;
        hash(*job, lock, buffer);
    }
}

}  // namespace kittool
