// Safe writes: a file is written under a temporary name in its own
// directory and only a complete, checked file is ever renamed over its final
// name. Whatever stood there (an older file, a symbolic link) stays whole
// until that rename and is never written through; a link is replaced, its
// target never touched.
//
// Names. Every path given here is a system name, used exactly as given.
// The temporary file for "DIR/NAME" is "DIR/.NAME.velk-tmp-XXXXXX"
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
// replaced and every directory it has made is a step of the undo journal
// (kit/undo_journal.h), which a stop signal's handler runs.
//
// Durability. A transaction flushes its files to the disk before the record
// of the run is written (so no name ever stands for bytes that are not on
// disk) and once more after the renames, before its success is reported;
// unless asked not to, for trees that may be thrown away.
//
// Use, one file at a time:
//     fsys::PendingFile f;
//     if (!f.create(path)) ...;        // errno says why
//     f.put(...) / f.write(...) ...;   // a ByteSink (buffered), or
//     f.write_through(...) ...;        // chunks straight to the descriptor
//     if (!f.finish() || !checks_pass) ...;  // the destructor discards it
//     if (!f.commit()) ...;
// All or nothing over a set of files into one destination:
//     fsys::Transaction t(dest, fsys::Durability::synced);
//     t.make_directories(dir);         // each one made is removed on rollback
//     t.prepare(files, removals);      // the record of the run, on disk
//     ... t.commit(f) for each finished PendingFile, t.remove(name) for each removal ...
//     t.commit_late(f);                // a file written once the others are in (a receipt)
//     t.seal();                        // the commit point (or t.rollback())
//     t.keep();                        // the kept-back copies go
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "kit/beneath.h"
#include "kit/bytesink.h"
#include "kit/side_names.h"
#include "kit/run_journal.h"

namespace fsys {

enum class Durability {
    synced,    // on the disk before success is reported
    unsynced,  // left to the system's own time: for trees that may be thrown away
};

// Creates the missing directories of `directory`, as mkdir -p does, each
// one made recorded as an undo step (its id appended to `steps`, its name
// to `made`). False (errno) when one cannot be made or something other than
// a directory is in the way.
bool make_missing_directories(std::string_view directory, std::vector<int>& steps, std::vector<std::string>& made);

// Can a file be created in the directory of `path`? A temporary name beside
// it is created and removed again; nothing at `path` itself is created,
// truncated or followed.
bool probe_create(std::string_view path);

// Removes the directory `path` when it is empty; an entry in it keeps it,
// and that is no failure. False (errno) when it cannot be removed otherwise.
bool remove_directory_if_empty(std::string_view path);

// Clears what an earlier run that was killed left of the file `path`:
// temporary files are removed; a kept-back file is put back under its name
// when nothing stands there, and removed otherwise. Only regular files and
// links are touched, never a directory. Called only once the record of an
// interrupted run (kit/run_journal.h) has been dealt with: a kept-back
// file it names may be the only copy of a file to put back.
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
    // Sets the bytes written so far on their way to the disk, without
    // waiting for them, so the flush that makes a run durable finds them
    // written or under way instead of writing them all at its end. Only a
    // request: whatever fails shows at that flush.
    void start_writeback();

    // Flushes, flushes to the disk (fsync) when something stands at the
    // final name and `sync_replacement`, takes every write bit away and
    // closes. False if a write, the fsync, the change of mode or the close
    // failed.
    bool finish(bool sync_replacement = true);
    // Renames the finished file over the final name. False (errno) when it
    // was not finished without error or the rename failed; the temporary
    // file is then still there, to be discarded.
    bool commit();
    // Removes the temporary file (closing it first). False (errno) when it
    // is still there.
    bool discard();

    // The names as the system sees them.
    const std::string& final_path() const { return final_; }
    const std::string& temporary_path() const { return temporary_; }

private:
    friend class Transaction;
    void close_descriptor();

    std::string final_;
    std::string temporary_;
    int fd_ = -1;
    std::string kept_;  // the name the file it replaces is kept under, chosen by Transaction::prepare
    int step_ = 0;      // the undo step that removes the temporary file, 0: none
    bool failed_ = false;
    bool finished_ = false;
    std::uint8_t buffer_[kBufferSize];
};

// A set of files and directories that land together in one destination,
// or not at all. Each commit keeps what stood at the final name under a
// kept-back name (a second link to it where the file system allows, so the
// final name never stands empty), and each directory made is recorded;
// rollback() undoes them all, newest first. Before the first commit the
// record of the run goes to the destination (kit/run_journal.h), so that
// after a kill -9 the next run puts everything back.
class Transaction {
public:
    // Files may lie below `destination` and, a name alone each, in
    // `state_dir` (the folder of the records of what is installed); the
    // record of the run names nothing else.
    Transaction(std::string destination, Durability durability, std::string state_dir = {})
        : destination_(std::move(destination)), state_dir_(std::move(state_dir)), durability_(durability) {}
    // Rolls back before seal(); after it, does what keep() does.
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Creates the missing directories of `directory`, as mkdir -p does,
    // recording each one made. False (errno) when one cannot be made or
    // something other than a directory is in the way.
    bool make_directories(std::string_view directory);
    // Before the first commit, with every file finished: chooses the names
    // the replaced files are kept under, flushes the files to the disk and
    // writes the record of the run. False (errno) when it cannot; nothing
    // is in place yet.
    // `removals` are files the run takes away: each is kept back under a
    // name of its own until keep(), and put back by a rollback.
    bool prepare(const std::vector<PendingFile*>& files, const std::vector<std::string>& removals = {});
    // Commits the finished `file` over its final name. A directory at the
    // final name is refused (EISDIR). False (errno) on failure, and nothing
    // at the final name has changed.
    bool commit(PendingFile& file);
    // Takes away a file that prepare() was given among its removals. False
    // (errno) on failure, and the file is still there.
    bool remove(const std::string& path);
    // The same for a file reached beneath its destination (kit/beneath.h):
    // it is renamed away inside the folder `place` holds, never through
    // a link on `path`'s way.
    bool remove(const std::string& path, const BeneathPlace& place);
    // After prepare(), before seal(): a file finished only once the others
    // are in place (the record of what the run installed, which holds their
    // stat signatures) is added to the record of the run and committed.
    // False (errno) when it cannot; nothing at its name has changed.
    bool commit_late(PendingFile& file);
    // The commit point, once every file is committed: the files and their
    // directory entries are flushed to the disk and the record of the run is
    // rewritten as committed; from here on nothing is undone. False (errno)
    // when the flush fails; nothing has changed then, to be rolled back.
    bool seal();
    // After seal(): the kept-back copies of the replaced files are removed,
    // then the record of the run, which stays while one of them does (the
    // next run then removes them). False when one cannot be (left_behind()
    // names it).
    bool keep();
    // Undoes every commit (replaced files back, new files removed) and
    // removes the directories made and the record, newest first. False if
    // a step failed (left_behind() names what stays).
    bool rollback();
    // What a failed keep() or rollback() left behind, one line each.
    const std::vector<std::string>& left_behind() const { return left_behind_; }

private:
    std::string kept_name_for(const std::string& final_name);
    bool enter(PendingFile& f);
    void note_file_systems(const std::vector<std::string>& names);

    bool below_destination(const std::string& path) const;
    bool write_record(bool committed);

    std::string destination_;
    std::string state_dir_;
    Durability durability_;
    std::vector<int> steps_;        // this transaction's undo steps
    std::vector<int> kept_steps_;   // after seal(): the record, then the kept-back copies to remove before it
    std::vector<std::string> left_behind_;
    std::vector<std::string> directories_;  // made, in order
    std::size_t directories_entered_ = 0;  // of directories_, those in the record
    std::vector<JournalEntry> entries_;        // the record of the run as written
    std::map<std::string, std::string> removals_;  // file to take away, the name it is kept under
    std::map<dev_t, std::string> file_systems_;  // a folder on each file system the files are on, by device
};

}  // namespace fsys
