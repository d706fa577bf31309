// The per-file pass copies stored bytes inside the kernel where it can; what
// a front end sees (every chunk, every volume change, every count) must be
// exactly what the plain read loop shows, whatever the volumes look like and
// wherever a write fails.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "kit/file_pass.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::TempDir;

// Every event of the pass, written out as text.
class Recorder : public PassObserver {
public:
    void status() override { log += "S "; }
    void reading() override { log += "R "; }
    void writing(std::int32_t disk, std::int64_t offset, std::size_t n) override {
        log += "W" + std::to_string(disk) + "@" + std::to_string(offset) + "+" + std::to_string(n) + " ";
    }
    void volume_ended(std::int32_t disk, std::int64_t size) override {
        log += "E" + std::to_string(disk) + ":" + std::to_string(size) + " ";
    }
    std::string log;
};

class GiveUp : public VolumeOpener {
public:
    bool open_failed(std::int32_t, const std::string&, int, int) override { return false; }
};

// A destination file; `kernel` decides whether the pass may copy into it
// inside the kernel or must go through its read loop.
class Output : public FileOutput {
public:
    Output(const std::string& path, bool kernel) : kernel_(kernel) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    ~Output() override { ::close(fd_); }
    ByteSink& stream() override { std::abort(); }
    long write(const std::uint8_t* data, std::size_t n) override {
        const ssize_t w = ::write(fd_, data, n);
        return static_cast<long>(w);
    }
    int descriptor() override { return kernel_ ? fd_ : -1; }

private:
    bool kernel_;
    int fd_ = -1;
};

struct PassRun {
    std::string events;
    PassResult result;
    std::string bytes;
};

PassRun run(const TempDir& dir, const std::vector<FileRecord>& files, bool kernel, const std::string& out_name) {
    GiveUp opener;
    VolumeSet volumes("V", {dir.path()}, opener);
    PassRun r;
    Recorder rec;
    FilePass pass;
    for (const FileRecord& f : files) {
        Output out(dir / out_name, kernel);
        r.result = pass.extract_file(volumes, f, out, rec);
        rec.log += "| ";
        if (r.result.error != PassError::none) break;
    }
    r.events = rec.log;
    r.bytes = testing_support::read_file(dir / out_name);
    return r;
}

FileRecord stored(std::int32_t disk, std::int32_t offset, std::int32_t size) {
    FileRecord f;
    f.disk = disk;
    f.offset = offset;
    f.stored_size = size;
    f.output_size = size;
    return f;
}

TEST(FilePass, KernelCopyShowsWhatTheReadLoopShows) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        // Volumes of every size around the chunk: empty, short, whole chunks
        // and odd lengths, so files cross their ends at every phase.
        const int volumes = 1 + static_cast<int>(rng() % 5);
        std::vector<int> sizes;
        for (int v = 1; v <= volumes; ++v) {
            const int kinds[] = {0, 1, 16383, 16384, 16385, 32768, 100000};
            int size = kinds[rng() % 7];
            if (rng() % 2) size = static_cast<int>(rng() % 150000);
            sizes.push_back(size);
            std::string bytes(static_cast<std::size_t>(size), '\0');
            for (char& c : bytes) c = static_cast<char>(rng());
            testing_support::write_file(dir / ("V" + std::to_string(v) + ".DAT"), bytes);
        }
        std::vector<FileRecord> files;
        for (int k = 0; k < 4; ++k) {
            const int disk = 1 + static_cast<int>(rng() % static_cast<unsigned>(volumes));
            const int at = sizes[static_cast<std::size_t>(disk - 1)];
            const int offset = at > 0 ? static_cast<int>(rng() % static_cast<unsigned>(at + 1)) : 0;
            files.push_back(stored(disk, offset, static_cast<int>(rng() % 200000)));
        }
        const PassRun plain = run(dir, files, false, "plain");
        const PassRun fast = run(dir, files, true, "fast");
        EXPECT_EQ(fast.events, plain.events);
        EXPECT_EQ(fast.result.error, plain.result.error);
        EXPECT_EQ(fast.result.bytes_read, plain.result.bytes_read);
        EXPECT_EQ(fast.result.bytes_written, plain.result.bytes_written);
        EXPECT_EQ(fast.bytes, plain.bytes);
    }
}

// The walk that finds a file's volumes before anything is read follows the
// pass: the same volumes opened, the same volume ends at the same places,
// the same outcome where a volume is missing, and every stored byte counted.
TEST(FilePass, WalkFindsTheVolumesThePassReads) {
    // Only the moments the walk shares with the pass.
    class Volumes : public PassObserver {
    public:
        void status() override { log += "S "; }
        void volume_ended(std::int32_t disk, std::int64_t size) override {
            log += "E" + std::to_string(disk) + ":" + std::to_string(size) + " ";
        }
        std::string log;
    };
    std::mt19937 rng(11);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        TempDir dir;
        // Empty volumes, volumes a file starts past the end of, and files
        // that run past the last volume.
        const int volumes = 1 + static_cast<int>(rng() % 5);
        std::vector<int> sizes;
        for (int v = 1; v <= volumes; ++v) {
            const int size = rng() % 4 == 0 ? 0 : static_cast<int>(rng() % 60000);
            sizes.push_back(size);
            testing_support::write_file(dir / ("V" + std::to_string(v) + ".DAT"),
                                        std::string(static_cast<std::size_t>(size), 'v'));
        }
        const int disk = 1 + static_cast<int>(rng() % static_cast<unsigned>(volumes));
        const int offset = static_cast<int>(rng() % static_cast<unsigned>(sizes[static_cast<std::size_t>(disk - 1)] + 100));
        const FileRecord file = stored(disk, offset, static_cast<int>(rng() % 150000));

        GiveUp opener;
        VolumeSet walked("V", {dir.path()}, opener);
        Volumes walk;
        const PassResult w = walk_file(walked, file, walk);
        VolumeSet read("V", {dir.path()}, opener);
        Volumes passed;
        Output out(dir / "out", false);
        FilePass pass;
        const PassResult p = pass.extract_file(read, file, out, passed);
        EXPECT_EQ(walk.log, passed.log);
        EXPECT_EQ(w.error, p.error == PassError::size_mismatch ? PassError::none : p.error);
        EXPECT_EQ(w.disk, p.disk);
        EXPECT_EQ(w.bytes_read, p.bytes_read);
    }
    // A place no volume can hold, and the end of the disk numbers.
    TempDir dir;
    testing_support::write_file(dir / "V2147483647.DAT", "abc");
    GiveUp opener;
    VolumeSet volumes("V", {dir.path()}, opener);
    PassObserver quiet;
    EXPECT_EQ(walk_file(volumes, stored(0, 0, 5), quiet).error, PassError::bad_place);
    const PassResult last = walk_file(volumes, stored(2147483647, 1, 5), quiet);
    EXPECT_EQ(last.error, PassError::no_next_volume);
    EXPECT_EQ(last.bytes_read, 2);
}

// A write that fails part way (a full disk, here a file-size limit) is met
// the same way: the read loop goes on to the file's last stored byte and the
// size check fails with the same counts.
TEST(FilePass, WriteFailurePartWayGivesTheSameCounts) {
    TempDir dir;
    std::string bytes(300000, 'x');
    testing_support::write_file(dir / "V1.DAT", bytes);
    testing_support::write_file(dir / "V2.DAT", bytes);
    const std::vector<FileRecord> files = {stored(1, 1000, 450000)};
    for (rlim_t limit : {rlim_t{0}, rlim_t{5000}, rlim_t{16384 * 3}, rlim_t{16384 * 3 + 7}, rlim_t{299000}}) {
        SCOPED_TRACE(limit);
        PassRun plain, fast;
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old;
        ::getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        plain = run(dir, files, false, "plain");
        fast = run(dir, files, true, "fast");
        ::setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(fast.events, plain.events);
        EXPECT_EQ(fast.result.error, PassError::size_mismatch);
        EXPECT_EQ(fast.result.bytes_read, plain.result.bytes_read);
        EXPECT_EQ(fast.result.bytes_written, plain.result.bytes_written);
        EXPECT_EQ(fast.bytes, plain.bytes);
    }
}

}  // namespace
