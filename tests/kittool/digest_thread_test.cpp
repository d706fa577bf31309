// The digest thread on its own: files hashed while they are being written,
// digests asked for in any order (those the thread has not begun taken by
// the asking thread), digests given up, files that cannot be read back, and
// a thread no stop signal can reach.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "kittool/digest_thread.h"
#include "kittool/error.h"
#include "kittool/sha256.h"
#include "tests/support/data.h"
#include "tests/support/tempdir.h"

using kittool::DigestThread;

namespace {

std::string sha256_of(const std::string& bytes) {
    kittool::Sha256 digest;
    digest.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return digest.hex();
}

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
            ids.push_back(digests.add(f.fd()));
            while (!f.whole()) digests.ready(ids.back(), f.write(100003));
            digests.complete(ids.back(), static_cast<std::int64_t>(f.bytes().size()));
        }
        for (std::size_t k = 0; k < ids.size(); ++k) {
            const std::size_t i = in_order ? k : ids.size() - 1 - k;
            EXPECT_EQ(digests.hex(ids[i]), sha256_of(files[i]->bytes())) << sizes[i];
        }
    }
}

TEST(DigestThread, DoneOnlyOnceComplete) {
    testing_support::TempDir dir;
    DigestThread digests;
    Growing f(dir / "f", testing_support::random_bytes(600000, 3));
    const DigestThread::Id id = digests.add(f.fd());
    digests.ready(id, f.write(600000));
    EXPECT_EQ(digests.hex_if_done(id), std::nullopt);
    digests.complete(id, 600000);
    std::optional<std::string> got;
    for (int wait = 0; wait < 2000 && !got; ++wait) {
        got = digests.hex_if_done(id);
        if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(got, sha256_of(f.bytes()));
}

TEST(DigestThread, AGivenUpDigestHoldsNothingBack) {
    testing_support::TempDir dir;
    DigestThread digests;
    // One never begun, one the thread is waiting on the rest of.
    Growing never(dir / "never", "abc");
    digests.drop(digests.add(never.fd()));
    Growing half(dir / "half", testing_support::random_bytes(2 * 1048576, 4));
    const DigestThread::Id half_id = digests.add(half.fd());
    digests.ready(half_id, half.write(1048576));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    digests.drop(half_id);
    Growing next(dir / "next", testing_support::random_bytes(300000, 5));
    const DigestThread::Id id = digests.add(next.fd());
    digests.complete(id, next.write(300000));
    EXPECT_EQ(digests.hex(id), sha256_of(next.bytes()));
}

TEST(DigestThread, AFileThatCannotBeReadBack) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "short", "12345");
    const int write_only = ::open((dir / "wo").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(write_only, "12345", 5), 5);
    const int short_file = ::open((dir / "short").c_str(), O_RDONLY | O_CLOEXEC);
    struct Case {
        const char* name;
        int fd;
        std::int64_t size;
        std::string why;
    };
    const Case cases[] = {
        {"opened for writing only", write_only, 5, "Bad file descriptor"},
        {"shorter than said", short_file, 9, "it ended before its last byte"},
    };
    DigestThread digests;
    for (const Case& c : cases) {
        const DigestThread::Id id = digests.add(c.fd);
        digests.complete(id, c.size);
        try {
            digests.hex(id);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const kittool::KitToolError& e) {
            EXPECT_EQ(std::string(e.what()), "cannot read a file back for its SHA-256: " + c.why) << c.name;
        }
    }
    ::close(write_only);
    ::close(short_file);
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

}  // namespace
