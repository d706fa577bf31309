#include "kit/floppy/confined_run.h"

#include "kit/fat_image.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The descriptors the child works with, where it finds them: its input,
// the pipe for the length of its result, the pipe for its reason.
constexpr int kChildInput = 3;
constexpr int kChildOutput = 4;
constexpr int kChildMessage = 5;
// The longest reason a child may give.
constexpr std::size_t kMaxMessage = 1024;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

bool write_all(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// The input as a sealed memory file: the child can read it by a path of
// its own (/proc/self/fd/3), and can change none of it. A file's bytes are
// copied inside the kernel.
Fd sealed_input(const ImageBytes& bytes, std::string& why) {
    Fd fd(::memfd_create("image", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    bool copied = fd.get() >= 0;
    std::array<std::uint8_t, 65536> buffer{};
    for (std::int64_t at = 0; copied && at < bytes.size();) {
        std::int64_t n = bytes.copy_out(at, fd.get(), bytes.size() - at);
        if (n < 0) {
            const long k = bytes.read_at(at, buffer.data(), buffer.size());
            n = k > 0 && write_all(fd.get(), buffer.data(), static_cast<std::size_t>(k)) ? k : -1;
        }
        if (n <= 0) copied = false;
        else at += n;
    }
    if (!copied || ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        why = std::string("its bytes cannot be handed to the decoder: ") + std::strerror(errno != 0 ? errno : EIO);
        return Fd();
    }
    return fd;
}

// A block of shared memory, unmapped when it goes.
class SharedBlock {
public:
    explicit SharedBlock(std::size_t size)
        : size_(size), bytes_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {}
    ~SharedBlock() {
        if (bytes_ != MAP_FAILED) ::munmap(bytes_, size_);
    }
    SharedBlock(const SharedBlock&) = delete;
    SharedBlock& operator=(const SharedBlock&) = delete;
    std::uint8_t* bytes() const { return bytes_ == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(bytes_); }

private:
    std::size_t size_;
    void* bytes_;
};

// The test-only misbehaviour, in the child.
void misbehave(int output) {
    const char* fault = std::getenv(kConfinedFaultVariable);
    if (fault == nullptr) return;
    const std::string what = fault;
    if (what == "abort") std::abort();
    if (what == "spin") {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
    }
    if (what == "sleep")
        for (;;) ::pause();
    if (what == "memory") {
        // Far more than the limit allows; without a limit (under the
        // sanitizer) the block is not touched, and the child aborts.
        constexpr std::size_t kHuge = std::size_t{1} << 33;
        void* block = std::malloc(kHuge);
        if (block == nullptr) throw std::bad_alloc();
        std::abort();
    }
    if (what == "flood") {
        const std::uint64_t claimed = std::uint64_t{1} << 40;
        write_all(output, &claimed, sizeof claimed);
        ::_exit(0);
    }
}

// The data the child holds already, copied from us (our heap with the
// images decoded so far, our threads' stacks): its memory limit comes on
// top of that. 0 when it cannot be told.
std::uint64_t data_held() {
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[256] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    // size resident shared text lib data dt, in pages: the sixth.
    unsigned long long fields[6] = {};
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3], &fields[4],
                    &fields[5]) != 6)
        return 0;
    return fields[5] * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void set_limit(int resource, rlim_t value) {
    const rlimit limit{value, value};
    ::setrlimit(resource, &limit);
}

// In the child, after fork(): its limits, its descriptors, its work. Never
// returns.
[[noreturn]] void child(int input, int output, int message, std::uint8_t* block, const ConfinedWork& work,
                        const ConfinedLimits& limits, const std::string& scratch) {
    // Our signal handlers (the undo journal's) are no business of the
    // child's: a stop signal simply ends it.
    for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The descriptors go to fixed places above the standard three (out of
    // the way first, so that moving one cannot close another), and every
    // other one is closed: the child holds nothing of ours.
    const int in = ::fcntl(input, F_DUPFD, 100);
    const int out = ::fcntl(output, F_DUPFD, 100);
    const int msg = ::fcntl(message, F_DUPFD, 100);
    if (in < 0 || out < 0 || msg < 0 || ::dup2(in, kChildInput) < 0 || ::dup2(out, kChildOutput) < 0 ||
        ::dup2(msg, kChildMessage) < 0)
        ::_exit(126);
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0) ::_exit(126);
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
    if (::close_range(kChildMessage + 1, ~0u, 0) != 0) {
        // A kernel without close_range: every descriptor up to the limit.
        const long last = ::sysconf(_SC_OPEN_MAX);
        for (long fd = kChildMessage + 1; fd < (last > 0 ? last : 1024); ++fd) ::close(static_cast<int>(fd));
    }
    if (!scratch.empty()) {
        if (::chdir(scratch.c_str()) != 0 || ::setenv("TMPDIR", scratch.c_str(), 1) != 0) ::_exit(126);
        set_limit(RLIMIT_FSIZE, static_cast<rlim_t>(limits.max_output) * 4);
    } else {
        if (::chdir("/") != 0) ::_exit(126);
        set_limit(RLIMIT_FSIZE, 0);
    }
    // The sanitizer's shadow memory is data too: under it, no memory limit.
    if (!kAddressSanitizer) set_limit(RLIMIT_DATA, static_cast<rlim_t>(data_held() + limits.memory_bytes));
    const rlimit cpu{static_cast<rlim_t>(limits.cpu_seconds), static_cast<rlim_t>(limits.cpu_seconds + 1)};
    ::setrlimit(RLIMIT_CPU, &cpu);
    set_limit(RLIMIT_CORE, 0);
    set_limit(RLIMIT_NPROC, 0);

    std::string failure;
    try {
        misbehave(kChildOutput);
        std::size_t produced = 0;
        failure = work(kChildInput, block, limits.max_output, produced);
        const std::uint64_t length = produced;
        if (failure.empty() && !write_all(kChildOutput, &length, sizeof length)) failure = "the result cannot be handed back";
    } catch (const std::bad_alloc&) {
        failure = "the decoder ran out of memory";
    } catch (...) {
        failure = "the decoder failed";
    }
    if (failure.empty()) ::_exit(0);
    write_all(kChildMessage, failure.data(), std::min(failure.size(), kMaxMessage));
    ::_exit(1);
}

// A private folder for the child's temporary files, removed with whatever
// it left there.
class Scratch {
public:
    explicit Scratch(bool wanted) {
        if (!wanted) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kittool-decode.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~Scratch() {
        if (path_.empty()) return;
        if (DIR* d = ::opendir(path_.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    ::unlinkat(::dirfd(d), e->d_name, 0);
            ::closedir(d);
        }
        ::rmdir(path_.c_str());
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string signal_reason(int sig) {
    switch (sig) {
        case SIGXCPU: return "the decoder ran out of its CPU time";
        case SIGXFSZ: return "the decoder tried to write a file";
        case SIGSEGV:
        case SIGBUS: return "the decoder crashed (it read or wrote memory it does not have)";
        case SIGABRT: return "the decoder aborted";
        default: return std::string("the decoder was stopped by signal ") + std::to_string(sig) + " (" + ::strsignal(sig) + ")";
    }
}

}  // namespace

bool run_confined(const ImageBytes& input_bytes, const ConfinedWork& work, const ConfinedLimits& limits,
                  std::vector<std::uint8_t>& output, std::string& why) {
    output.clear();
    Fd input = sealed_input(input_bytes, why);
    if (input.get() < 0) return false;
    int data_pipe[2];
    int message_pipe[2];
    if (::pipe2(data_pipe, O_CLOEXEC) != 0) {
        why = std::string("no pipe for the decoder: ") + std::strerror(errno);
        return false;
    }
    Fd data_read(data_pipe[0]);
    Fd data_write(data_pipe[1]);
    if (::pipe2(message_pipe, O_CLOEXEC) != 0) {
        why = std::string("no pipe for the decoder: ") + std::strerror(errno);
        return false;
    }
    Fd message_read(message_pipe[0]);
    Fd message_write(message_pipe[1]);
    const SharedBlock block(std::max<std::size_t>(limits.max_output, 1));
    if (block.bytes() == nullptr) {
        why = std::string("no memory for the decoder's result: ") + std::strerror(errno);
        return false;
    }
    const Scratch scratch(limits.scratch);
    if (limits.scratch && scratch.path().empty()) {
        why = std::string("no scratch folder for the decoder: ") + std::strerror(errno);
        return false;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        why = std::string("no process for the decoder: ") + std::strerror(errno);
        return false;
    }
    if (pid == 0) child(input.get(), data_write.get(), message_write.get(), block.bytes(), work, limits, scratch.path());
    data_write.reset();
    message_write.reset();

    // Both pipes are read until the child closes them, within the time it
    // is given: the length of its result (8 bytes) and its reason.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.wall_seconds);
    std::string message;
    std::string stopped;  // why we stopped the child, if we did
    std::array<std::uint8_t, 4096> buffer{};
    std::string length_bytes;
    while (data_read.get() >= 0 || message_read.get() >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stopped = "the decoder took longer than " + std::to_string(limits.wall_seconds) + " seconds";
            break;
        }
        pollfd fds[2] = {{data_read.get(), POLLIN, 0}, {message_read.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            stopped = std::string("the decoder cannot be waited for: ") + std::strerror(errno);
            break;
        }
        if (data_read.get() >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::read(data_read.get(), buffer.data(), buffer.size());
            if (n > 0 && length_bytes.size() + static_cast<std::size_t>(n) > sizeof(std::uint64_t)) {
                stopped = "the decoder handed back more than its result's length";
                break;
            }
            if (n > 0) length_bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR) data_read.reset();
        }
        if (message_read.get() >= 0 && fds[1].revents != 0) {
            const ssize_t n = ::read(message_read.get(), buffer.data(), buffer.size());
            if (n > 0)
                message.append(reinterpret_cast<const char*>(buffer.data()),
                               std::min(static_cast<std::size_t>(n), kMaxMessage - std::min(kMaxMessage, message.size())));
            else if (n == 0 || errno != EINTR) message_read.reset();
        }
    }
    if (!stopped.empty()) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!stopped.empty()) {
        why = stopped;
    } else if (WIFSIGNALED(status)) {
        why = signal_reason(WTERMSIG(status));
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = message.empty() ? "the decoder failed" : message;
    } else if (length_bytes.size() != sizeof(std::uint64_t)) {
        why = "the decoder ended without handing back its result";
    } else {
        std::uint64_t length = 0;
        std::memcpy(&length, length_bytes.data(), sizeof length);
        if (length <= limits.max_output) {
            output.assign(block.bytes(), block.bytes() + length);
            return true;
        }
        why = "the decoder handed back more than " + std::to_string(limits.max_output) +
              " bytes, more than a diskette holds";
    }
    output.clear();
    return false;
}
