#include "checksum/file_sum.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/trace.h"

namespace tally {

namespace {

// The window being summed, for the bus-error handler. A mapped page whose
// bytes the file no longer has (it was cut short after it was mapped) raises
// a bus error when touched; the handler puts a page of zeros in its place,
// so the sum goes on, and marks the window lost, so its sum is thrown away
// and its bytes read instead. A true singleton: signals are per process.
struct GuardedWindow {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::uintptr_t> page_size{4096};
    volatile std::sig_atomic_t lost = 0;
};
GuardedWindow the_window;

void on_bus_error(int, siginfo_t* info, void*) {
    GuardedWindow& w = the_window;
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (address >= w.begin.load() && address < w.end.load()) {
        const std::uintptr_t page = address & ~(w.page_size.load() - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(page), w.page_size.load(), PROT_READ,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            w.lost = 1;
            return;
        }
    }
    // Not ours, or no way round it: the fault happens again and ends the
    // program as it would have without this handler.
    ::signal(SIGBUS, SIG_DFL);
}

// Holds the handler for as long as windows are summed, and puts back what
// was there before.
class BusErrorHandler {
public:
    BusErrorHandler() {
        struct sigaction action {};
        action.sa_sigaction = on_bus_error;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        installed_ = ::sigaction(SIGBUS, &action, &previous_) == 0;
    }
    ~BusErrorHandler() {
        if (installed_) ::sigaction(SIGBUS, &previous_, nullptr);
    }
    BusErrorHandler(const BusErrorHandler&) = delete;
    BusErrorHandler& operator=(const BusErrorHandler&) = delete;

    bool installed() const { return installed_; }

private:
    struct sigaction previous_ {};
    bool installed_ = false;
};

// One window of the file, unmapped on every way out.
class Mapping {
public:
    Mapping(int fd, off_t offset, std::size_t length)
        : length_(length), address_(::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset)) {}
    ~Mapping() {
        if (address_ != MAP_FAILED) ::munmap(address_, length_);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    bool is_mapped() const { return address_ != MAP_FAILED; }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(address_); }

private:
    std::size_t length_;
    void* address_;
};

// Faults the window's pages in with one call rather than one fault per few
// pages. A kernel without the advice maps them on first touch instead; any
// other refusal (the file no longer reaches that far) gives the window up.
bool populate(const Mapping& window, std::size_t length) {
#ifdef MADV_POPULATE_READ
    void* start = const_cast<unsigned char*>(window.bytes());
    if (::madvise(start, length, MADV_POPULATE_READ) != 0 && errno != EINVAL) return false;
#else
    static_cast<void>(window);
    static_cast<void>(length);
#endif
    return true;
}

// Sums the file from `from` towards `to` through mapped windows, and returns
// how far it got: `to`, or the start of a window it could not map or that
// lost bytes while it was summed. Windows lie at multiples of kMapWindow in
// the file, so only the first one starts inside a page.
off_t sum_mapped(int fd, off_t from, off_t to, Tally& sum, bool populate_ahead) {
    TraceScope scope("sum_mapped");
    const BusErrorHandler handler;
    if (!handler.installed()) return from;
    the_window.page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    constexpr auto kWindow = static_cast<off_t>(kMapWindow);

    off_t at = from;
    while (at < to) {
        const off_t base = at / kWindow * kWindow;
        const auto length = static_cast<std::size_t>(std::min(kWindow, to - base));
        const Mapping window(fd, base, length);
        if (!window.is_mapped()) break;
        if (populate_ahead && !populate(window, length)) break;

        const auto begin = reinterpret_cast<std::uintptr_t>(window.bytes());
        the_window.lost = 0;
        the_window.begin = begin;
        the_window.end = begin + length;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        Tally trial = sum;
        const off_t window_end = base + static_cast<off_t>(length);
        trial.add(window.bytes() + (at - base), static_cast<std::size_t>(window_end - at));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        the_window.begin = 0;
        the_window.end = 0;

        // Bytes past the end of a file that was cut inside the last page
        // read as zeros rather than fault: the size after the sum tells.
        struct stat now {};
        if (the_window.lost != 0 || ::fstat(fd, &now) != 0 || now.st_size < window_end) break;
        sum = trial;
        at = window_end;
    }
    return at;
}

// The plain loop, from the file's offset to its end.
bool sum_read(int fd, Tally& sum) {
    std::array<unsigned char, kReadBlock> block;
    for (;;) {
        const ssize_t got = ::read(fd, block.data(), block.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        sum.add(block.data(), static_cast<std::size_t>(got));
    }
}

}  // namespace

bool sum_file(int fd, Tally& sum, std::int64_t trusted_size, bool populate_ahead) {
    TraceScope scope("sum_file");
    const off_t from = ::lseek(fd, 0, SEEK_CUR);
    if (from >= 0 && trusted_size > from) {
        const off_t reached = sum_mapped(fd, from, static_cast<off_t>(trusted_size), sum, populate_ahead);
        // Whatever the windows did not cover (the file grew, or a window was
        // given up) is read from where they stopped.
        if (::lseek(fd, reached, SEEK_SET) != reached) return false;
    }
    return sum_read(fd, sum);
}

bool sum_file(int fd, Tally& sum) {
    struct stat st {};
    // Only a regular file has a size to map; anything else is read.
    const std::int64_t size = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    return sum_file(fd, sum, size, true);
}

}  // namespace tally
