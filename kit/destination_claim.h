// Taking DEST for a run that writes into it, the one way every writing
// front end does it (the installer's install pass, the kit tool's extract
// and remove): the stop-signal handlers first, so that everything taking
// DEST records for undoing (the folders it makes, the lock file) is undone
// by a stop; then DEST's lock, at once or waiting for its holder; then the
// record of an interrupted run in DEST, undone or finished, or refused as
// a whole when it names anything the recovery may not act on. The claim
// holds the handlers and the lock for the rest of the run.
#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

#include "kit/run_journal.h"
#include "kit/run_lock.h"
#include "kit/stop_signals.h"

namespace fsys {

struct ClaimRules {
    bool wait = false;                     // wait for another run's lock to go, instead of refusing at once
    std::function<void(pid_t)> waiting;    // told the holder's process before the wait begins
    // Where DEST cannot be locked (its top is not the user's to write):
    // the kit tool refuses, since its runs are all or nothing and their
    // record must go into DEST. The installer goes on, as it always has,
    // each file finding out in turn whether it can be written where the
    // user may write below DEST (its files go in one at a time, with no
    // record); a record found there all the same is not to be touched
    // without the lock, and stops it.
    bool go_on_without_lock = false;
    RecoveryScope scope;                   // where the recovery may act besides DEST
};

class DestinationClaim {
public:
    enum class Outcome {
        taken,       // the run may go on: DEST is locked and no interrupted run is left in it
        unlocked,    // the run may go on without the lock (go_on_without_lock, no record)
        busy,        // another process holds the lock (holder())
        failed,      // DEST or its lock file cannot be made or locked (error())
        not_undone,  // a record is there and stays: refused (recovery().refused_*) or partly undone (problems)
    };

    // Installs the stop-signal handlers with `hook` (the hook in force when
    // none is given), for the life of the claim.
    explicit DestinationClaim(stop::Hook hook = stop::hook_in_force()) : handlers_(hook) {}
    DestinationClaim(const DestinationClaim&) = delete;
    DestinationClaim& operator=(const DestinationClaim&) = delete;

    // `destination` is a system name.
    Outcome take(const std::string& destination, const ClaimRules& rules);

    pid_t holder() const { return lock_.holder(); }
    int error() const { return error_; }
    // What was found of an interrupted run and done about it.
    const Recovery& recovery() const { return recovery_; }
    RunLock& lock() { return lock_; }

private:
    stop::StopSignalHandlers handlers_;  // first in, last out: the lock's undo steps run under them
    RunLock lock_;
    Recovery recovery_;
    int error_ = 0;
};

}  // namespace fsys
