// tallyfile [count] file: skips count bytes (194 by default, the fixed header
// of the kit's data files) and prints the position-weighted checksum of the
// rest of the file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "checksum/count.h"
#include "checksum/file_sum.h"
#include "checksum/fnexp.h"
#include "checksum/tally.h"
#include "common/trace.h"
#include "common/version.h"

namespace {

constexpr char kUsage[] = "usage: tallyfile [count] file\n";
constexpr char kHelp[] =
    "\n"
    "Skips the first count bytes of the file (194 when no count is given: the\n"
    "header of the kit's data files) and prints the position-weighted checksum\n"
    "of the rest as one line: skip=COUNT bytes=N checksum=SUM.\n"
    "\n"
    "A file argument that begins with $NAME takes the value of the environment\n"
    "variable NAME in its place ('$VELK/data/TABLE1.DAT'; VELK stands for /velk\n"
    "when it is not set). A file named --help or --version is written ./--help.\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 the line was printed, 1 a usage error or a file that cannot\n"
    "be read. The manual page: man tallyfile\n";
constexpr char kOpenError[] = " error(tallyfile): can't open '%s'\n";
constexpr char kReadError[] = " error(tallyfile): can't read '%s'\n";
constexpr char kResult[] = "skip=%lu bytes=%lu checksum=%lu\n";

constexpr std::int32_t kDefaultSkip = 194;
constexpr int kFailureStatus = 1;

// Every failure of the tool ends here: one message on standard error, status 1.
// `argument` is the file argument as typed, never its expansion, so the user
// recognises it.
// The message's text is the tool's of old, which scripts may match; the
// system's reason (`error`, 0 when none) follows on a line of its own, and
// only on a terminal, where a person reads it.
[[noreturn]] void fatal(const char* format, const char* argument, int error = 0) {
    if (argument == nullptr) {
        std::fputs(format, stderr);
    } else {
        std::fprintf(stderr, format, argument);
    }
    if (error != 0 && ::isatty(STDERR_FILENO) != 0) std::fprintf(stderr, "tallyfile: %s\n", std::strerror(error));
    std::exit(kFailureStatus);
}

// Closes the file on every way out of the main routine.
class InputFile {
public:
    explicit InputFile(const char* name) : fd_(::open(name, O_RDONLY | O_CLOEXEC)) {}
    ~InputFile() {
        if (fd_ >= 0) ::close(fd_);  // a failing close changes nothing read
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

unsigned long as_unsigned(std::uint32_t value) { return value; }

}  // namespace

int main(int argc, char** argv) {
    TraceScope scope("tallyfile");

    // Taken as options only when alone: "./--help" names such a file.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tallyfile %s\n", kProgramVersion);
        return 0;
    }
    if (argc != 2 && argc != 3) fatal(kUsage, nullptr);
    const std::int32_t count = argc == 3 ? tally::parse_count(argv[1]) : kDefaultSkip;
    const char* typed = argv[argc - 1];

    // A name too long for the tool is refused like one that cannot be
    // opened: cutting it could open some other file.
    const char* name = tally::fnexp(typed);
    if (name == nullptr) fatal(kOpenError, typed, ENAMETOOLONG);
    const InputFile file(name);
    if (!file.is_open()) fatal(kOpenError, typed, errno);

    // A negative count is refused by the seek and everything is summed; a
    // count past the end leaves nothing to read. Both are what the tool has
    // always done, so the outcome is not checked.
    static_cast<void>(::lseek(file.fd(), count, SEEK_CUR));

    const tally::Weights weights = tally::make_weights();
    tally::Tally sum(weights);
    // A checksum of part of a file would pass for the real one.
    if (!tally::sum_file(file.fd(), sum)) fatal(kReadError, typed, errno);

    std::printf(kResult, as_unsigned(static_cast<std::uint32_t>(count)), as_unsigned(sum.bytes()),
                as_unsigned(sum.checksum()));
    return 0;
}
