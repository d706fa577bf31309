// One file's output in the per-file pass, for every front end: its pending
// file (written beside its final name, see kit/safe_write.h), fed by the
// expander through the file's buffer or chunk by chunk through its
// descriptor, into which stored bytes are copied inside the kernel where
// the system can. The first write error is kept, for the front end to say.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "kit/file_pass.h"
#include "kit/safe_write.h"

class PendingOutput : public FileOutput {
public:
    explicit PendingOutput(fsys::PendingFile& file) : file_(file) {}
    ByteSink& stream() override { return file_; }
    long write(const std::uint8_t* data, std::size_t n) override {
        const long written = file_.write_through(data, n);
        if (written != static_cast<long>(n) && error_ == 0) error_ = errno;
        return written;
    }
    int descriptor() override { return file_.descriptor(); }
    // Hands on what is buffered; the first write error, 0 when none.
    int settle() {
        if (!file_.flush() && error_ == 0) error_ = errno;
        return error_;
    }
    // `n` more bytes were handed on to the file. About every
    // kWritebackStep of them start for the disk, so that the disk works
    // while the rest of the file is copied and checked, not only once it
    // is complete. For a writer that waits for each file's digest before
    // the next file (the installer): measured on large files, a tenth to a
    // fifth less time than starting the writeback at each file's end alone.
    // A writer that goes on with the next file meanwhile (kittool extract)
    // lost as much, as the request may block it while the disk is busy.
    void handed_on(std::size_t n) {
        since_ += n;
        if (since_ < kWritebackStep) return;
        since_ = 0;
        file_.start_writeback();
    }

private:
    static constexpr std::size_t kWritebackStep = 8 << 20;

    fsys::PendingFile& file_;
    int error_ = 0;          // errno of the first write that failed
    std::size_t since_ = 0;  // bytes handed on since the writeback was last started
};
