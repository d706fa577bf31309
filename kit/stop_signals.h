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

namespace stop {

inline constexpr std::array kStopSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Called from the handler after the undo journal: must be async-signal-safe.
using Hook = void (*)(int sig) noexcept;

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

}  // namespace stop
