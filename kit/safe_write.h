// Safe writes: a file is written under a temporary name in its own
// directory and only a complete, checked file is ever renamed over its final
// name. Whatever stood there (an older file, a symbolic link) stays whole
// until that rename and is never written through; a link is replaced, its
// target never touched.
//
// Names. The temporary file for "DIR/NAME" is "DIR/.NAME.velk-tmp-XXXXXX"
// and a replaced file kept for a rollback is "DIR/.NAME.velk-old-XXXXXX"
// (X: six letters or digits). Both are plainly temporary and derived from the
// final name, so a later run can find the leftovers of its own files after a
// kill -9 (remove_leftovers). A NAME longer than 238 bytes leaves no room
// for the temporary name; such a file cannot be created (ENAMETOOLONG).
//
// Modes. A file is created 0666 less the umask and loses every write bit
// when finished (0444 under umask 022, 0400 under 077); directories made
// here are 0777 less the umask.
//
// Cleanup. Every temporary file still on disk, every file a transaction has
// replaced and every directory it has made is recorded in one process-wide
// journal of undo steps (unlink, rename back, rmdir). run_cleanup() runs
// them, newest first; it is async-signal-safe, for signal handlers and for a
// fatal end. The journal is changed only with every signal blocked, so a
// handler always finds it whole and a commit is never half recorded.
//
// Use, one file at a time:
//     fsys::PendingFile f;
//     if (!f.create(path)) ...;        // errno says why
//     f.put(...) / f.write(...) ...;   // a ByteSink (buffered), or
//     f.write_through(...) ...;        // chunks straight to the descriptor
//     if (!f.finish() || !checks_pass) ...;  // the destructor discards it
//     if (!f.commit()) ...;
// All or nothing over a set of files:
//     fsys::Transaction t;
//     t.make_directories(dir);         // each one made is removed on rollback
//     ... t.commit(f) for each finished PendingFile ...
//     t.keep();                        // or t.rollback() / the destructor
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/bytesink.h"

namespace fsys {

// Marks the temporary and the kept-back names (see above).
inline constexpr std::string_view kTemporaryTag = ".velk-tmp-";
inline constexpr std::string_view kBackupTag = ".velk-old-";

// Runs every undo step still recorded, newest first, each once: temporary
// files are removed, replaced files put back, directories made by a
// transaction removed (if empty). Async-signal-safe.
void run_cleanup() noexcept;

// Can a file be created in the directory of `path`? A temporary name beside
// it is created and removed again; nothing at `path` itself is created,
// truncated or followed.
bool probe_create(std::string_view path);

// Clears what an earlier run that was killed left of the file `path`:
// temporary files are removed; a kept-back file is put back under its name
// when nothing stands there, and removed otherwise. Only regular files and
// links are touched, never a directory.
void remove_leftovers(std::string_view path);

// A file on its way to its final name.
class PendingFile : public ByteSink {
public:
    static constexpr std::size_t kBufferSize = 65536;

    PendingFile() : ByteSink(buffer_, kBufferSize) {}
    // Discards the temporary file unless it was committed.
    ~PendingFile() override;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file in the directory of `path` (exclusively,
    // never through a link). False when it cannot be made (errno tells why).
    bool create(std::string_view path);
    bool is_open() const { return fd_ >= 0; }

    // The sink's own writes (put, write, reserve and commit(n)) go through
    // the buffer; commit() without a count is the rename below.
    using ByteSink::commit;
    using ByteSink::write;

    // Writes straight through the descriptor (after what is buffered): the
    // bytes written, or -1 when none could be. Short writes are retried.
    long write_through(const void* data, std::size_t size);
    // The descriptor, for bytes copied into the file inside the kernel at
    // its current offset, after what is buffered; -1 when it is not open.
    int descriptor();
    bool flush() override;
    // True once a write has failed.
    bool failed() const { return failed_; }

    // Flushes, flushes to the disk (fsync) when something stands at the
    // final name, takes every write bit away and closes. False if a write,
    // the fsync or the close failed.
    bool finish();
    // Renames the finished file over the final name. False (errno) when it
    // was not finished without error or the rename failed; the temporary
    // file is then still there, to be discarded.
    bool commit();
    // Removes the temporary file (closing it first).
    void discard();

    // The names as the system sees them.
    const std::string& final_path() const { return final_; }
    const std::string& temporary_path() const { return temporary_; }

private:
    friend class Transaction;
    void close_descriptor();

    std::string final_;
    std::string temporary_;
    int fd_ = -1;
    int step_ = 0;  // the undo step that removes the temporary file, 0: none
    bool failed_ = false;
    bool finished_ = false;
    std::uint8_t buffer_[kBufferSize];
};

// A set of files and directories that land together or not at all. Each
// commit keeps what stood at the final name under a kept-back name (a
// second link to it where the file system allows, so the final name never
// stands empty), and each directory made is recorded; rollback() undoes
// them all, newest first. After a kill -9 the final names hold old or new
// files, each whole; remove_leftovers tidies the kept-back names.
class Transaction {
public:
    Transaction() = default;
    // Rolls back unless keep() was called.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Creates the missing directories of `directory`, as mkdir -p does,
    // recording each one made. False (errno) when one cannot be made or
    // something other than a directory is in the way.
    bool make_directories(std::string_view directory);
    // Commits the finished `file` over its final name. A directory at the
    // final name is refused (EISDIR). False (errno) on failure, and nothing
    // at the final name has changed.
    bool commit(PendingFile& file);
    // Everything stays: the kept-back files are removed.
    void keep();
    // Undoes every commit (replaced files back, new files removed) and
    // removes the directories made, newest first. False if a step failed.
    bool rollback();

private:
    std::vector<int> steps_;  // the journal's undo steps of this transaction
};

}  // namespace fsys
