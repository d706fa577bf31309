#include "kit/stop_signals.h"

#include "kit/undo_journal.h"

namespace stop {

namespace {

// The hook of the handlers in force; a handler must reach it without any object.
volatile Hook g_hook = nullptr;

extern "C" void on_stop_signal(int sig) {
    undo::run_all();
    if (const Hook hook = g_hook; hook != nullptr) hook(sig);
    // End the way the signal would have ended the process: it is blocked
    // while the handler runs and arrives as soon as the handler returns.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

StopSignalHandlers::StopSignalHandlers(Hook hook) : previous_hook_(g_hook) {
    g_hook = hook;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : kStopSignals) sigaddset(&sa.sa_mask, sig);
    for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
        if (::sigaction(kStopSignals[i], nullptr, &old_[i]) != 0) continue;
        if (old_[i].sa_handler == SIG_IGN) continue;
        installed_[i] = ::sigaction(kStopSignals[i], &sa, nullptr) == 0;
    }
}

StopSignalHandlers::~StopSignalHandlers() {
    for (std::size_t i = 0; i < kStopSignals.size(); ++i)
        if (installed_[i]) ::sigaction(kStopSignals[i], &old_[i], nullptr);
    g_hook = previous_hook_;
}

Hook hook_in_force() noexcept { return g_hook; }

void ignore_file_size_signal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace stop
