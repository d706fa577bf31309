// One run at a time into one destination. A run that clears, checks or
// writes anything below DEST first takes an exclusive lock on the empty
// file DEST/.velk-lock (made as it goes); a second run finds it taken and
// either refuses at once, naming the holder's process, or waits for it.
// The lock is the kernel's: it goes with the process however the process
// ends, and the lock file a killed run leaves is simply taken again. A
// finished run removes the lock file. The holder must not open and close
// the lock file a second time while it holds the lock (a record lock goes
// with any close of its file by the process).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace fsys {

inline constexpr std::string_view kLockName = ".velk-lock";

class RunLock {
public:
    enum class Result {
        taken,  // the run may go on
        busy,   // another process holds it (holder())
        failed, // DEST or its lock file cannot be made or locked (errno)
    };

    RunLock() = default;
    // Releases the lock, directories made by take() removed.
    ~RunLock() { release(false); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    // Makes DEST (a system name) as mkdir -p would when it is missing, then
    // takes its lock: at once, or with `wait` when the holder has let go.
    // The directories made here, and the lock file, are in the undo
    // journal, so a stop signal takes them away again.
    Result take(const std::string& destination, bool wait);
    // After `busy`: the holder's process number, 0 when it cannot be read.
    pid_t holder() const { return holder_; }
    bool held() const { return fd_ >= 0; }

    // Removes the lock file and gives up the lock; the directories take()
    // made are removed too (those that are empty), unless kept. False
    // (errno) when the lock file could not be removed.
    bool release(bool keep_directories);
    // The lock file's name, once take() has named it.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    pid_t holder_ = 0;
    int lock_step_ = 0;              // the undo step that removes the lock file
    std::vector<int> directory_steps_;  // the undo steps of the directories made, oldest first
};

}  // namespace fsys
