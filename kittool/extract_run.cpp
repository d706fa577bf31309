#include "kittool/extract_run.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

#include "kit/file_pass.h"
#include "kit/safe_write.h"
#include "kittool/checksums.h"
#include "kittool/sha256.h"

namespace kittool {

namespace {

constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A stop signal undoes everything the run has written so far (the safe-write
// journal: temporary files, files put in place, directories made), then
// ends the process by the same signal.
extern "C" void on_stop_signal(int sig) {
    fsys::run_cleanup();
    static constexpr char kSaid[] = "kittool extract: interrupted; the destination is as it was\n";
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// The handlers for the life of the run, the old ones back afterwards.
class StopSignals {
public:
    StopSignals() {
        struct sigaction sa {};
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        // One cleanup at a time: the other stop signals wait for it.
        for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
        for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &sa, &old_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kStopSignals.size(); ++i) ::sigaction(kStopSignals[i], &old_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    std::array<struct sigaction, kStopSignals.size()> old_{};
};

// Expanded bytes on their way into the temporary file, through the digest
// when there is one to check.
class DigestSink : public ByteSink {
public:
    static constexpr std::size_t kBufferSize = 65536;

    DigestSink(fsys::PendingFile& file, Sha256& digest, int& error)
        : ByteSink(buffer_.data(), buffer_.size()), file_(file), digest_(digest), error_(error) {}
    bool flush() override {
        const std::size_t n = pending();
        if (n > 0) {
            digest_.update(data(), n);
            if (file_.write_through(data(), n) != static_cast<long>(n) && error_ == 0) error_ = errno;
        }
        reset();
        return error_ == 0;
    }

private:
    fsys::PendingFile& file_;
    Sha256& digest_;
    int& error_;
    std::array<std::uint8_t, kBufferSize> buffer_{};
};

// One file's output: the temporary file, and the digest of what goes in.
class StagedOutput : public FileOutput {
public:
    StagedOutput(fsys::PendingFile& file, Sha256* digest) : file_(file), digest_(digest) {
        if (digest_ != nullptr) sink_ = std::make_unique<DigestSink>(file, *digest_, error_);
    }
    ByteSink& stream() override { return sink_ ? static_cast<ByteSink&>(*sink_) : file_; }
    long write(const std::uint8_t* data, std::size_t n) override {
        if (digest_ != nullptr) digest_->update(data, n);
        const long written = file_.write_through(data, n);
        if (written != static_cast<long>(n) && error_ == 0) error_ = errno;
        return written;
    }
    // Stored bytes may move inside the kernel, unless they must pass
    // through the digest.
    int descriptor() override { return digest_ != nullptr ? -1 : file_.descriptor(); }
    // Hands on what is buffered; the first write error, 0 when none.
    int settle() {
        if (sink_) sink_->flush();
        if (!file_.flush() && error_ == 0) error_ = errno;
        return error_;
    }

private:
    fsys::PendingFile& file_;
    Sha256* digest_;
    int error_ = 0;
    std::unique_ptr<DigestSink> sink_;
};

class ChunkObserver : public VolumeEndWatch {
public:
    ChunkObserver(const VolumeSet& volumes, const ChunkCallback& on_chunk, const std::string& target)
        : VolumeEndWatch(volumes), on_chunk_(on_chunk), target_(target) {}
    void writing(std::int32_t, std::int64_t, std::size_t n) override {
        if (on_chunk_) on_chunk_(static_cast<std::int64_t>(n), target_);
    }

private:
    const ChunkCallback& on_chunk_;
    const std::string& target_;
};

std::string because(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

}  // namespace

RunOutcome carry_out(const ExtractPlan& plan, VolumeSet& volumes, const ReportingOpener& opener,
                     const ChunkCallback& on_chunk) {
    RunOutcome outcome;
    StopSignals stop_signals;
    // Declared first, so it is rolled back last: the temporary files must
    // be gone before the directories made for them can be removed.
    fsys::Transaction transaction;
    std::vector<std::unique_ptr<fsys::PendingFile>> staged;
    auto fail = [&](std::string error) {
        staged.clear();
        outcome.restored = transaction.rollback();
        outcome.error = std::move(error);
        return outcome;
    };

    for (const std::string& directory : plan.new_directories) {
        if (!transaction.make_directories(directory))
            return fail("cannot create the directory " + directory + ": " + because(errno));
    }

    // OpenSSL is only started for a kit that has a manifest.
    std::optional<Sha256> digest;
    for (const PlannedFile& f : plan.files) {
        // Held with the others from the start, so that a failure removes
        // its temporary file before the directories are taken away.
        staged.push_back(std::make_unique<fsys::PendingFile>());
        fsys::PendingFile& file = *staged.back();
        if (!file.create(f.target)) return fail("cannot create a file beside " + f.target + ": " + because(errno));
        if (!f.digest.empty() && !digest) digest.emplace();
        StagedOutput out(file, f.digest.empty() ? nullptr : &*digest);
        ChunkObserver observer(volumes, on_chunk, f.target);
        const PassResult r = extract_file(volumes, *f.record, out, observer);
        if (const int error = out.settle(); error != 0) return fail("cannot write " + f.target + ": " + because(error));
        if (r.error != PassError::none) return fail(f.target + ": " + pass_problem(r, *f.record, volumes, opener, observer));
        if (!file.finish()) return fail("cannot write " + f.target + ": " + because(errno));
        if (!f.digest.empty()) {
            const std::string got = digest->hex();
            if (got != f.digest)
                return fail(f.target + ": its SHA-256 is " + got + ", the kit's " + kChecksumName + " gives " + f.digest);
        }
    }
    volumes.close();

    // Every file is complete: now they go in together.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (!transaction.commit(*staged[i]))
            return fail("cannot put " + plan.files[i].target + " in place: " + because(errno));
    }
    transaction.keep();
    outcome.done = true;
    outcome.files = static_cast<std::int64_t>(plan.files.size());
    for (const PlannedFile& f : plan.files) outcome.bytes += f.record->output_size;
    return outcome;
}

}  // namespace kittool
