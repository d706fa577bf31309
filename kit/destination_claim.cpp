/*
 * Claims DEST for a writing run: tries its lock at once, and waits for the holder only when the
 * rules allow it. Without the lock it goes on only if the rules allow and no record of an
 * interrupted run is there. With the lock, it recovers such a record first. Each call clears the
 * recovery and error left by the one before.
 */
#include "kit/destination_claim.h"

#include <cerrno>
#include <cstring>

#include "kit/fs.h"

namespace fsys {

DestinationClaim::Outcome DestinationClaim::take(const std::string& destination, const ClaimRules& rules) {
    recovery_ = {};
    error_ = 0;
    RunLock::Result taken = lock_.take(destination, false);
    if (taken == RunLock::Result::busy && rules.wait) {
        // The callback is told the holder found by the failed first try, before the second try
        // blocks.
        if (rules.waiting) rules.waiting(lock_.holder());
        taken = lock_.take(destination, true);
    }
    switch (taken) {
        case RunLock::Result::taken:
            break;
        case RunLock::Result::busy:
            return Outcome::busy;
        case RunLock::Result::failed:
            // errno is saved at once, before the journal lookup and strerror below run.
            error_ = errno;
            if (!rules.go_on_without_lock) return Outcome::failed;
            // A record found without the lock is left untouched, so the run stops rather than
            // writing over an interrupted one.
            if (entry_status_of(journal_path(destination)) != NameStatus::absent) {
                recovery_.found = true;
                recovery_.problems.push_back("cannot take " + destination + " to undo it: " + std::strerror(error_));
                return Outcome::not_undone;
            }
            return Outcome::unlocked;
    }
    recovery_ = recover_interrupted_run(destination, rules.scope);
    if (!recovery_.refused_reason.empty() || !recovery_.problems.empty()) {
        // The record stays, and so does DEST as it was found: the lock goes,
        // with the folders taking it made.
        lock_.release(false);
        return Outcome::not_undone;
    }
    return Outcome::taken;
}

}  // namespace fsys
