#include "kittool/destination.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/run_journal.h"

namespace kittool {

bool take_destination(const std::string& dest, const std::string& command, bool wait, bool quiet,
                      fsys::RunLock& lock, std::vector<std::string>& problems) {
    auto say_error = [&](const std::string& message) {
        std::fflush(stdout);
        std::fputs(("kittool " + command + ": " + message + "\n").c_str(), stderr);
    };
    fsys::RunLock::Result taken = lock.take(dest, false);
    if (taken == fsys::RunLock::Result::busy && wait) {
        if (!quiet) {
            say_error("waiting for the run into " + dest + " of process " + std::to_string(lock.holder()) +
                      " to end");
        }
        taken = lock.take(dest, true);
    }
    switch (taken) {
        case fsys::RunLock::Result::taken:
            break;
        case fsys::RunLock::Result::busy:
            problems.push_back(dest + " is in use by another run (process " + std::to_string(lock.holder()) +
                                    "); try again when it has ended, or give --wait");
            return false;
        case fsys::RunLock::Result::failed:
            // The lock is a file made in DEST: what fails here is most often
            // a DEST this user may not write.
            problems.push_back("cannot take " + dest + " for this run: " + std::strerror(errno) + " (a run makes " +
                               dest + " if it is missing, and its lock file " + std::string(fsys::kLockName) +
                               " in it); run as a user who may write there, such as root, or choose a writable DEST");
            return false;
    }
    const fsys::Recovery recovery = fsys::recover_interrupted_run(dest);
    if (!recovery.found) return true;
    if (!recovery.problems.empty()) {
        problems.insert(problems.end(), recovery.problems.begin(), recovery.problems.end());
        problems.push_back("a run into " + dest + " was interrupted and could not be undone; its record " +
                                fsys::journal_path(dest) + " stays");
        return false;
    }
    say_error("undid a run into " + dest + " that was interrupted: " + std::to_string(recovery.put_back) +
              " files put back, " + std::to_string(recovery.removed) + " removed");
    return true;
}

}  // namespace kittool
