// The stop-signal policy of both programs. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT end a run this way: the undo journal is run (whatever the run
// had not yet made final is put back), then the program's one hook (the
// installer gives back the terminal and hands on its output; the kit tool
// says what became of the destination), then the process ends by the same
// signal, so a shell sees what ended it. A signal that was ignored when the
// program started (a job started in the background with nohup) stays
// ignored. One stop is dealt with at a time: the others wait.
#pragma once

#include <array>
#include <csignal>
#include <thread>

#include <pthread.h>

namespace stop {

inline constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Called from the handler after the undo journal: must be async-signal-safe.
using Hook = void (*)(int sig) noexcept;

// The hook of the handlers in force, none when there are none.
Hook hook_in_force() noexcept;

// The handlers, with `hook`, for the life of the object; the handlers found
// before are put back afterwards.
class StopSignalHandlers {
public:
    explicit StopSignalHandlers(Hook hook = nullptr);
    ~StopSignalHandlers();
    StopSignalHandlers(const StopSignalHandlers&) = delete;
    StopSignalHandlers& operator=(const StopSignalHandlers&) = delete;

private:
    std::array<struct sigaction, kStopSignals.size()> old_{};
    std::array<bool, kStopSignals.size()> installed_{};
    Hook previous_hook_;
};

// A write past the file-size limit (ulimit -f) fails with EFBIG, to be
// rolled back as any failed write, instead of killing the process with
// SIGXFSZ in the middle of a run.
void ignore_file_size_signal();

// Starts `body` on a new thread with every signal blocked, so that the stop
// signals are always dealt with by the thread that runs the undo journal.
// The mask is inherited: no signal can reach the thread even before its
// first instruction.
template <typename Body>
std::thread start_quiet(Body body) {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread thread;
    try {
        thread = std::thread(std::move(body));
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return thread;
}

}  // namespace stop
