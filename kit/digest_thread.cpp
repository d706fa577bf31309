#include "kit/digest_thread.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "kit/sha256.h"
#include "kit/stop_signals.h"

namespace {

// Bytes read back at a time; the thread is woken only once this much is
// waiting, or the file is complete, so small writes cost it no wake-up each.
constexpr std::size_t kPiece = 256 * 1024;

}  // namespace

struct DigestThread::Job {
    int fd = -1;                           // the job's own descriptor, -1 once closed
    std::optional<Sha256> sha;             // made by the thread that begins the job
    std::int64_t ready = 0;                // bytes that may be read back
    std::int64_t size = -1;                // all of them, once the file is complete
    std::int64_t hashed = 0;
    State state = State::waiting;
    DigestResult result;

    ~Job() { close_fd(); }
    void close_fd() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

DigestThread::DigestThread() : own_buffer_(kPiece) {
    // Where the system refuses a thread, every digest is taken by the
    // asking thread: slower, never wrong.
    try {
        thread_ = stop::start_quiet([this] { run(); });
    } catch (const std::system_error&) {
    }
}

DigestThread::~DigestThread() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<DigestThread::Id> DigestThread::add(int fd) {
    auto job = std::make_unique<Job>();
    job->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (job->fd < 0) return std::nullopt;
    const std::lock_guard<std::mutex> lock(mutex_);
    const Id id = next_id_++;
    jobs_.emplace(id, std::move(job));
    return id;
}

DigestThread::Jobs::iterator DigestThread::find(Id id) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) throw std::logic_error("a digest was asked for that is not on the digest thread");
    return it;
}

void DigestThread::ready(Id id, std::int64_t n) {
    bool wake = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Job& job = *find(id)->second;
        job.ready = std::max(job.ready, n);
        wake = job.ready - job.hashed >= static_cast<std::int64_t>(kPiece);
    }
    if (wake) changed_.notify_all();
}

void DigestThread::complete(Id id, std::int64_t n) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        Job& job = *find(id)->second;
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
        // A job being hashed is its hashing thread's until it sees the mark.
        if (it->second->state == State::hashing) it->second->state = State::dropped;
        else jobs_.erase(it);
    }
    changed_.notify_all();
}

DigestResult DigestThread::digest(Id id) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = find(id);
    Job& job = *it->second;
    if (job.size < 0) throw std::logic_error("the digest of an incomplete file was asked for");
    if (job.state == State::waiting) {
        job.state = State::hashing;
        hash(job, lock, own_buffer_);
    }
    changed_.wait(lock, [&] { return job.state == State::done; });
    return take(it);
}

std::optional<DigestResult> DigestThread::digest_if_done(Id id) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = find(id);
    if (it->second->state != State::done) return std::nullopt;
    return take(it);
}

DigestResult DigestThread::take(Jobs::iterator it) {
    DigestResult result = std::move(it->second->result);
    jobs_.erase(it);
    return result;
}

DigestThread::Job* DigestThread::next_job() {
    for (auto& [id, job] : jobs_)
        if (job->state == State::waiting) return job.get();
    return nullptr;
}

void DigestThread::hash(Job& job, std::unique_lock<std::mutex>& lock, std::vector<std::uint8_t>& buffer) {
    DigestResult& result = job.result;
    for (;;) {
        if (job.state == State::dropped || stop_) break;
        const std::int64_t waiting = job.ready - job.hashed;
        const bool complete = job.size >= 0;
        // Said to be complete shorter than it was said to be ready: the
        // bytes hashed are not the file's.
        if (waiting < 0) {
            result.problem = DigestProblem::ended_early;
            break;
        }
        if (complete && waiting == 0) {
            try {
                if (!job.sha) job.sha.emplace();
                result.hex = job.sha->hex();
            } catch (const std::exception& e) {
                result.problem = DigestProblem::hash_failed;
                result.hash_error = e.what();
            }
            break;
        }
        if (waiting < static_cast<std::int64_t>(buffer.size()) && !complete) {
            changed_.wait(lock);
            continue;
        }
        // The job is this thread's while it is hashing: nothing else reads
        // or changes its descriptor, hash or count meanwhile.
        const auto want = static_cast<std::size_t>(std::min(waiting, static_cast<std::int64_t>(buffer.size())));
        const std::int64_t at = job.hashed;
        lock.unlock();
        ssize_t n;
        do n = ::pread(job.fd, buffer.data(), want, static_cast<off_t>(at));
        while (n < 0 && errno == EINTR);
        DigestResult failure;
        if (n < 0) {
            failure.problem = DigestProblem::read_failed;
            failure.error = errno;
        } else if (n == 0) {
            failure.problem = DigestProblem::ended_early;
        } else {
            try {
                if (!job.sha) job.sha.emplace();
                job.sha->update(buffer.data(), static_cast<std::size_t>(n));
            } catch (const std::exception& e) {
                failure.problem = DigestProblem::hash_failed;
                failure.hash_error = e.what();
            }
        }
        lock.lock();
        if (failure.problem != DigestProblem::none) {
            result = std::move(failure);
            break;
        }
        job.hashed += n;
    }
    job.close_fd();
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
        changed_.wait(lock, [&] { return stop_ || (job = next_job()) != nullptr; });
        if (stop_) return;
        job->state = State::hashing;
        hash(*job, lock, buffer);
    }
}

void DigestFeed::chunk(std::size_t n) {
    since_ += static_cast<std::int64_t>(n);
    if (since_ < kReadyStep) return;
    since_ = 0;
    const off_t written = ::lseek(fd_, 0, SEEK_CUR);
    if (written > 0) digests_.ready(id_, written);
}

DigestThread::Id DigestFeed::complete() {
    const off_t written = ::lseek(fd_, 0, SEEK_CUR);
    digests_.complete(id_, written > 0 ? written : 0);
    return id_;
}
