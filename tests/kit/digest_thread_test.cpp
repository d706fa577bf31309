// The digest thread on its own: files hashed while they are being written,
// digests asked for in any order (those the thread has not begun taken by
// the asking thread), digests given up, files that cannot be read back or
// hashed, the feed that tells the thread how far a file is written, a
// thread no stop signal can reach, and no thread at all.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <openssl/evp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kit/digest_thread.h"
#include "kit/sha256.h"
#include "tests/support/data.h"
#include "tests/support/tempdir.h"

namespace {

std::string sha256_of(const std::string& bytes) { return sha256_hex(bytes); }

// A file being written: created empty, then given its bytes piece by piece.
class Growing {
public:
    Growing(const std::string& path, std::string bytes) : bytes_(std::move(bytes)) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ~Growing() { ::close(fd_); }
    int fd() const { return fd_; }
    const std::string& bytes() const { return bytes_; }
    // Writes up to `n` more bytes; how many are written by now.
    std::int64_t write(std::size_t n) {
        n = std::min(n, bytes_.size() - done_);
        EXPECT_EQ(::write(fd_, bytes_.data() + done_, n), static_cast<ssize_t>(n));
        done_ += n;
        return static_cast<std::int64_t>(done_);
    }
    bool whole() const { return done_ == bytes_.size(); }

private:
    std::string bytes_;
    std::size_t done_ = 0;
    int fd_ = -1;
};

TEST(DigestThread, FilesHashedAsTheyAreWritten) {
    testing_support::TempDir dir;
    // Around the thread's piece of 256 KiB, an empty file, and files of
    // several pieces; written in steps that are not a multiple of anything.
    const std::vector<std::size_t> sizes = {0, 1, 262143, 262144, 262145, 3 * 1048576 + 7, 1000};
    for (bool in_order : {true, false}) {
        SCOPED_TRACE(in_order ? "asked for in order" : "asked for last first");
        DigestThread digests;
        std::vector<std::unique_ptr<Growing>> files;
        std::vector<DigestThread::Id> ids;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            files.push_back(std::make_unique<Growing>(dir / std::to_string(i),
                                                      testing_support::random_bytes(sizes[i], static_cast<unsigned>(i))));
            Growing& f = *files.back();
            ids.push_back(*digests.add(f.fd()));
            while (!f.whole()) digests.ready(ids.back(), f.write(100003));
            digests.complete(ids.back(), static_cast<std::int64_t>(f.bytes().size()));
        }
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::size_t i = in_order ? k : ids.size() - 1 - k;
            EXPECT_EQ(digests.digest(ids[i]).hex, sha256_of(files[i]->bytes())) << sizes[i];
        }
    }
}

TEST(DigestThread, DoneOnlyOnceComplete) {
    testing_support::TempDir dir;
    DigestThread digests;
    Growing f(dir / "f", testing_support::random_bytes(600000, 3));
    const DigestThread::Id id = *digests.add(f.fd());
    digests.ready(id, f.write(600000));
    EXPECT_FALSE(digests.digest_if_done(id));
    digests.complete(id, 600000);
    std::optional<DigestResult> got;
    for (int wait = 0; wait < 2000 && !got; ++wait) {
        got = digests.digest_if_done(id);
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->hex, sha256_of(f.bytes()));
}

TEST(DigestThread, AGivenUpDigestHoldsNothingBack) {
    testing_support::TempDir dir;
    DigestThread digests;
    // One never begun, one the thread is waiting on the rest of.
    Growing never(dir / "never", "abc");
    digests.drop(*digests.add(never.fd()));
    Growing half(dir / "half", testing_support::random_bytes(2 * 1048576, 4));
    const DigestThread::Id half_id = *digests.add(half.fd());
    digests.ready(half_id, half.write(1048576));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    digests.drop(half_id);
    Growing next(dir / "next", testing_support::random_bytes(300000, 5));
    const DigestThread::Id id = *digests.add(next.fd());
    digests.complete(id, next.write(300000));
    EXPECT_EQ(digests.digest(id).hex, sha256_of(next.bytes()));
}

// libcrypto made to refuse SHA-256 while it lives, as a provider setup
// without it would.
class Sha256Refused {
public:
    explicit Sha256Refused(bool refuse) : refused_(refuse) {
        if (refused_) EVP_set_default_properties(nullptr, "provider=none-such");
    }
    ~Sha256Refused() {
        if (refused_) EVP_set_default_properties(nullptr, "");
    }
    Sha256Refused(const Sha256Refused&) = delete;
    Sha256Refused& operator=(const Sha256Refused&) = delete;

private:
    bool refused_;
};

// A digest that cannot be taken is never given as one: whether the thread
// or the asking thread takes it, the result says why and holds no digest.
TEST(DigestThread, AFileThatCannotBeReadBackOrHashedHasNoDigest) {
    testing_support::TempDir dir;
    const std::string big = testing_support::random_bytes(1048576, 6);
    testing_support::write_file(dir / "short", "12345");
    testing_support::write_file(dir / "big", big);
    const int write_only = ::open((dir / "wo").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(write_only, "12345", 5), 5);
    const int short_file = ::open((dir / "short").c_str(), O_RDONLY | O_CLOEXEC);
    const int big_file = ::open((dir / "big").c_str(), O_RDONLY | O_CLOEXEC);
    struct Case {
        const char* name;
        bool refuse_sha256;
        int fd;
        std::int64_t size;
        DigestProblem problem;
        int error;
        std::string hash_error;
    };
    const Case cases[] = {
        {"opened for writing only", false, write_only, 5, DigestProblem::read_failed, EBADF, ""},
        {"shorter than said", false, short_file, 9, DigestProblem::ended_early, 0, ""},
        {"libcrypto without SHA-256", true, big_file, static_cast<std::int64_t>(big.size()), DigestProblem::hash_failed,
         0, "SHA-256 is not available from libcrypto"},
    };
    for (bool wait_for_thread : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (wait_for_thread ? ", taken by the thread" : ""));
            const Sha256Refused refused(c.refuse_sha256);
            DigestThread digests;
            const DigestThread::Id id = *digests.add(c.fd);
            digests.complete(id, c.size);
            std::optional<DigestResult> r;
            if (wait_for_thread) {
                for (int wait = 0; wait < 2000 && !r; ++wait) {
                    r = digests.digest_if_done(id);
                    if (!r) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } else {
                r = digests.digest(id);
            }
            ASSERT_TRUE(r);
            EXPECT_EQ(r->problem, c.problem);
            EXPECT_EQ(r->error, c.error);
            EXPECT_EQ(r->hash_error, c.hash_error);
            EXPECT_EQ(r->hex, "");
        }
    }
    for (int fd : {write_only, short_file, big_file}) ::close(fd);
}

// The feed tells the thread how far a file is by its descriptor's offset,
// whatever the chunks handed on: the bytes written straight and the bytes
// a writer still holds (told only once flushed) all end up in the digest.
TEST(DigestThread, TheFeedFollowsTheDescriptor) {
    testing_support::TempDir dir;
    const std::string bytes = testing_support::random_bytes(5 * 1048576 + 3, 7);
    DigestThread digests;
    Growing f(dir / "f", bytes);
    DigestFeed feed(digests, *digests.add(f.fd()), f.fd());
    // Chunks of 16 KiB as the pass hands them on, the file a chunk behind.
    constexpr std::size_t kChunk = 16384;
    std::size_t handed = 0;
    while (handed < bytes.size()) {
        const std::size_t n = std::min(kChunk, bytes.size() - handed);
        feed.chunk(n);
        f.write(n);
        handed += n;
    }
    EXPECT_EQ(digests.digest(feed.complete()).hex, sha256_of(bytes));
}

// The stop signals' handlers clean up and must run on the thread that
// writes, never on the digest thread.
TEST(DigestThread, TheThreadBlocksStopSignals) {
    DigestThread digests;
    const std::string self = std::to_string(::gettid());
    DIR* tasks = ::opendir("/proc/self/task");
    ASSERT_NE(tasks, nullptr);
    int others = 0;
    while (dirent* e = ::readdir(tasks)) {
        const std::string tid = e->d_name;
        if (tid == "." || tid == ".." || tid == self) continue;
        std::ifstream status("/proc/self/task/" + tid + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            ++others;
            const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCHLD})
                EXPECT_NE(blocked & (1ULL << (sig - 1)), 0u) << "signal " << sig << " on thread " << tid;
        }
    }
    ::closedir(tasks);
    EXPECT_EQ(others, 1);
}

// A file's check is given up when the file is left without its digest
// (the digest thread must not wait on a file that will never be complete),
// and its digest taken once, waited for or when it is done.
TEST(DigestCheck, GivenUpWhenLeftTakenOnce) {
    testing_support::TempDir dir;
    DigestThread digests;
    {
        Growing left(dir / "left", testing_support::random_bytes(3 * 1048576, 8));
        DigestCheck check(digests, *digests.add(left.fd()), left.fd());
        left.write(2 * 1048576);
        check.feed().chunk(2 * 1048576);
    }
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "waited for" : "when done");
        Growing f(dir / (wait ? "waited" : "done"), testing_support::random_bytes(1048576 + 5, wait ? 9 : 10));
        DigestCheck check(digests, *digests.add(f.fd()), f.fd());
        while (!f.whole()) {
            f.write(65536);
            check.feed().chunk(65536);
        }
        std::optional<DigestResult> got;
        if (wait) got = check.result();
        for (int tries = 0; tries < 2000 && !got; ++tries) {
            got = check.result_if_done();
            if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->hex, sha256_of(f.bytes()));
    }
}

// From now on the system gives this process no new thread: clone and
// clone3, what every thread is made with, fail as with too many processes.
bool refuse_new_threads() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

int threads_of_this_process() {
    int n = 0;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (dirent* e = ::readdir(tasks))
        if (e->d_name[0] != '.') ++n;
    ::closedir(tasks);
    return n;
}

// Where the system gives no thread, the asking thread takes every digest,
// whatever the order it asks in, and a digest given up is none of its
// work. Run in a child process, which alone loses its threads; what went
// wrong is its exit status and its words.
TEST(DigestThread, WithoutAThreadTheAskingThreadTakesEveryDigest) {
    testing_support::TempDir dir;
    const std::vector<std::size_t> sizes = {0, 262145, 3 * 1048576 + 7, 1000};
    // The child ends without the exit handlers: a leak checker's would need
    // a thread of its own, which this process can no longer make.
    auto leave = [](int status) {
        std::fflush(nullptr);
        std::_Exit(status);
    };
    auto run = [&] {
        if (!refuse_new_threads()) {
            std::fprintf(stderr, "cannot refuse threads: %s\n", std::strerror(errno));
            leave(2);
        }
        DigestThread digests;
        if (threads_of_this_process() != 1) {
            std::fprintf(stderr, "a digest thread was made\n");
            leave(3);
        }
        std::vector<std::unique_ptr<Growing>> files;
        std::vector<DigestThread::Id> ids;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            files.push_back(std::make_unique<Growing>(dir / std::to_string(i),
                                                      testing_support::random_bytes(sizes[i], static_cast<unsigned>(i))));
            Growing& f = *files.back();
            ids.push_back(*digests.add(f.fd()));
            while (!f.whole()) digests.ready(ids.back(), f.write(100003));
            digests.complete(ids.back(), static_cast<std::int64_t>(f.bytes().size()));
        }
        digests.drop(ids[1]);
        int wrong = 0;
        for (std::size_t i : {3, 0, 2}) {
            if (digests.digest(ids[i]).hex != sha256_of(files[i]->bytes())) {
                std::fprintf(stderr, "wrong digest of file %zu\n", i);
                ++wrong;
            }
        }
        leave(wrong == 0 ? 0 : 4);
    };
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "");
}

}  // namespace
