/*
 * Starts programs under test and talks to them through pipes or a pseudo-terminal. Child forks the
 * program with its standard streams wired to pipes or to a forkpty terminal, as the options say.
 * pump polls every open output descriptor and drains it into out_, err_ or tty_; send, wait_for
 * and finish all call it, so the child's output keeps moving while the test waits. finish reaps
 * the child, killing it after the timeout, and gathers the rest into a RunResult; run is the
 * one-shot form. The remaining helpers compare terminal settings and build strace command lines
 * that inject signals.
 */
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

using Clock = std::chrono::steady_clock;

// Non-blocking, so drain's reads return EAGAIN instead of stalling the test.
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Appends whatever is readable on fd; returns false once the fd has ended.
bool drain(int& fd, std::string& into) {
    if (fd < 0) return false;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            continue;
        }
        // Empty for now but still open; true tells the caller to keep polling.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        // 0, or EIO from a pty master whose slave side has closed.
        close(fd);
        // Cleared through the reference, so later calls see the stream as ended and return false
        // at once.
        fd = -1;
        return false;
    }
}

// The kit tool records every installation in a state directory; the
// programs a test runs keep theirs in one of the test process's own,
// removed at its end, unless the test or its caller chooses one.
const std::string& test_state_directory() {
    // Made on first use and destroyed at process exit, so every child in the test process shares
    // one state directory.
    static const TempDir state;
    return state.path();
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const RunOptions& o, const std::string& state) {
    // 126 for a failed chdir keeps it apart from 127, a failed exec.
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    // An inherited KITTOOL_STATE_DIR wins; o.env is applied afterwards, so a test can still
    // override or unset it.
    if (getenv("KITTOOL_STATE_DIR") == nullptr) setenv("KITTOOL_STATE_DIR", state.c_str(), 1);
    for (const auto& [name, value] : o.env) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    // Soft and hard limits are both set, so the child cannot raise them again.
    if (o.file_size_limit >= 0) {
        rlimit rl{static_cast<rlim_t>(o.file_size_limit), static_cast<rlim_t>(o.file_size_limit)};
        setrlimit(RLIMIT_FSIZE, &rl);
    }
    if (o.umask >= 0) ::umask(static_cast<mode_t>(o.umask));
    ::signal(SIGXFSZ, o.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    if (o.open_files_limit >= 0) {
        rlimit rl{static_cast<rlim_t>(o.open_files_limit), static_cast<rlim_t>(o.open_files_limit)};
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    // Whatever the test runner ignores, the program starts as from a shell.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_DFL);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH: argv[0] must be a path.
    execv(args[0], args.data());
    _exit(127);
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const RunOptions& o)
    : stdout_is_tty_(o.stdout_is_tty), timeout_(o.timeout) {
    const std::string& state = test_state_directory();  // made before the fork: the test removes it
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (!o.stdin_is_tty) {
        EXPECT_EQ(pipe(in_pipe), 0);
    }
    if (!o.stdout_is_tty) {
        EXPECT_EQ(pipe(out_pipe), 0);
    }
    // Standard error always gets a pipe; in stderr_is_tty mode the child just never dups it over
    // fd 2.
    EXPECT_EQ(pipe(err_pipe), 0);
    ::signal(SIGPIPE, SIG_IGN);

    // Any tty flag puts all three streams on one pseudo-terminal of 25 rows; the streams not
    // flagged are then moved to pipes by the dup2 calls below.
    if (o.stdin_is_tty || o.stdout_is_tty || o.stderr_is_tty) {
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = o.columns;
        pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    } else {
        pid_ = fork();
    }
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return;
    }
    if (pid_ == 0) {
        if (!o.stdin_is_tty) dup2(in_pipe[0], 0);
        if (!o.stdout_is_tty) dup2(out_pipe[1], 1);
        if (!o.stderr_is_tty) dup2(err_pipe[1], 2);
        // Leaves the child only fds 0 to 2 from these pipes, so no stray copy of a write end keeps
        // the parent's reads from reaching their end.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd > 2) close(fd);
        exec_child(argv, o, state);
    }
    if (!o.stdin_is_tty) {
        // The parent drops the ends it does not use; its own write end would otherwise keep the
        // output pipes from ever ending.
        close(in_pipe[0]);
        in_fd_ = in_pipe[1];
        set_nonblock(in_fd_);
    }
    if (!o.stdout_is_tty) {
        close(out_pipe[1]);
        out_fd_ = out_pipe[0];
        set_nonblock(out_fd_);
    }
    close(err_pipe[1]);
    err_fd_ = err_pipe[0];
    set_nonblock(err_fd_);
    if (master_ >= 0) {
        set_nonblock(master_);
        master_readable_ = true;
    }
}

Child::~Child() {
    // Kills and reaps a child that finish never collected, so it neither outlives the test nor
    // stays a zombie.
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_fd_, out_fd_, err_fd_, master_})
        if (fd >= 0) close(fd);
}

void Child::send(const std::string& bytes) {
    // After close_input in pipe mode both fds are -1, so the write fails and send returns without
    // writing.
    int fd = in_fd_ >= 0 ? in_fd_ : master_;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // The pipe is full; pumping the child's output meanwhile lets a child that is itself
        // blocked writing go on and read again.
        if (n < 0 && errno == EAGAIN) {
            pump(std::chrono::milliseconds(10));
            continue;
        }
        if (n <= 0) return;  // the child has gone
        done += static_cast<size_t>(n);
    }
}

void Child::close_input() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

void Child::pump(std::chrono::milliseconds limit) {
    pollfd fds[3];
    int n = 0;
    int master = master_readable_ ? master_ : -1;
    for (int fd : {out_fd_, err_fd_, master})
        if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
    if (n == 0) return;
    // The result is ignored: poll only waits up to the limit, and every fd is drained anyway,
    // since reads cannot block.
    poll(fds, static_cast<nfds_t>(n), static_cast<int>(limit.count()));
    drain(out_fd_, out_);
    drain(err_fd_, err_);
    if (master_readable_) {
        // drain() closes a descriptor at its end; the master must stay open.
        int copy = ::dup(master_);
        set_nonblock(copy);
        // At EIO the master stops being polled, but master_ stays open for tty_settings.
        if (!drain(copy, tty_)) master_readable_ = false;
        if (copy >= 0) ::close(copy);
    }
}

bool Child::wait_for(const std::string& text, std::chrono::milliseconds limit) {
    // A reference, so it sees pump's appends; the search covers the whole stream, including text
    // that arrived before this call.
    const std::string& stream = stdout_is_tty_ ? tty_ : out_;
    auto end = Clock::now() + limit;
    while (stream.find(text) == std::string::npos) {
        if (Clock::now() >= end) return false;
        // Every output has ended, so the text can no longer come.
        if (out_fd_ < 0 && err_fd_ < 0 && !master_readable_) return false;
        pump(std::chrono::milliseconds(20));
    }
    return true;
}

void Child::signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
}

void Child::resize(unsigned short columns) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = columns;
    if (master_ >= 0) ioctl(master_, TIOCSWINSZ, &ws);
}

// All zeros when there is no pseudo-terminal or tcgetattr fails.
termios Child::tty_settings() const {
    termios t{};
    if (master_ >= 0) tcgetattr(master_, &t);
    return t;
}

RunResult Child::finish() {
    RunResult r;
    close_input();
    // Fork failed: the default result, with status -1.
    if (pid_ <= 0) return r;
    auto end = Clock::now() + timeout_;
    int wstatus = 0;
    for (;;) {
        // Non-blocking waits alternate with pump, so a child that fills a pipe is not left blocked
        // while finish waits for it.
        pid_t w = waitpid(pid_, &wstatus, WNOHANG);
        if (w == pid_) break;
        if (Clock::now() >= end) {
            kill(pid_, SIGKILL);
            // After SIGKILL, wstatus reports the signal, so status stays -1 and signal is SIGKILL.
            waitpid(pid_, &wstatus, 0);
            r.timed_out = true;
            break;
        }
        pump(std::chrono::milliseconds(20));
    }
    finished_ = true;
    // Collect what is still in the pipes.
    for (int i = 0; i < 50 && (out_fd_ >= 0 || err_fd_ >= 0); ++i) pump(std::chrono::milliseconds(10));
    if (master_readable_) pump(std::chrono::milliseconds(20));
    if (WIFEXITED(wstatus)) r.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) r.signal = WTERMSIG(wstatus);
    // In stdout_is_tty mode this is the terminal output, which also holds standard error when
    // stderr_is_tty is set.
    r.out = stdout_is_tty_ ? tty_ : out_;
    r.err = err_;
    r.tty = tty_;
    return r;
}

RunResult run(const std::vector<std::string>& argv, const std::string& input, const RunOptions& options) {
    Child child(argv, options);
    // All input is sent before waiting, so input larger than the pipe relies on send pumping
    // output meanwhile.
    child.send(input);
    return child.finish();
}

termios fresh_terminal_settings() {
    int master, slave;
    termios t{};
    // If openpty fails, zeroed settings are returned.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &t);
        close(master);
        close(slave);
    }
    return t;
}

bool same_settings(const termios& a, const termios& b) {
    // Only the flags and control characters are compared; line speeds and any other fields are
    // ignored.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string strace_program() {
    // Only these two paths are tried; the result is empty when neither is executable.
    for (const char* path : {"/usr/bin/strace", "/bin/strace"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

std::vector<std::string> under_strace(const std::string& syscall, const std::string& signal, int when,
                                      std::vector<std::string> argv) {
    // -f follows forked children and -o /dev/null drops the trace; for example, syscall "read",
    // signal "SIGINT" and when 3 deliver SIGINT on entry to the third read.
    std::vector<std::string> s = {strace_program(), "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscall,
                                  "-e", "inject=" + syscall + ":signal=" + signal + ":when=" + std::to_string(when)};
    s.insert(s.end(), argv.begin(), argv.end());
    return s;
}

}  // namespace testing_support
