// The undo journal of the process: every step that puts the file system
// back as a run found it (a temporary file to remove, a replaced file to put
// back, a directory made, a staging folder to clear) is recorded here as the
// run proceeds and erased once it is no longer wanted. It is the one piece
// of process-wide state of the safe writes, because a stop signal's handler
// must reach it: run_all() is async-signal-safe. The journal is changed only
// with every signal blocked (BlockSignals), so a handler always finds it
// whole and a step is never half recorded.
#pragma once

#include <csignal>
#include <string>

namespace undo {

enum class Kind {
    remove_file,       // unlink(path): a temporary file, or a file a run added
    put_back,          // rename(path, other): a kept-back file over its final name again
    remove_directory,  // rmdir(path): a directory a run made
    remove_folder,     // every entry of the folder `path` (files only), then the folder
    remove_record,     // unlink(path): a run's record on disk, only when no step before it failed
};

// Adds a step; returns its id. Callers hold signals blocked.
int add(Kind kind, std::string path, std::string other = {});
// Forgets a step without running it. Callers hold signals blocked.
void erase(int id);
// Runs one step (at most once over its life) and forgets it; true when it
// did what it should (a file already gone counts as removed). A record
// stays when an earlier step failed. Callers hold signals blocked.
bool run(int id, bool earlier_failed = false);
// The path and the kind of a step; an empty path when there is no such step.
std::string path_of(int id);
Kind kind_of(int id);

// Runs every step still recorded, newest first, each once. Async-signal-safe.
void run_all() noexcept;
// True once a step run by run_all() failed. Async-signal-safe.
bool run_all_failed() noexcept;

// The run has reached its commit point: every file is in place and the
// record of what to undo is gone. Set with signals blocked, by the step that
// makes the run final, so a handler knows a stop came too late to undo.
void set_committed();
bool committed() noexcept;

// Every signal held back for the life of the object.
class BlockSignals {
public:
    BlockSignals();
    ~BlockSignals();
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;

private:
    sigset_t old_;
};

}  // namespace undo
