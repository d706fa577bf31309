/*
 * Reads receipts from the state directory: read_receipts lists it, keeps the names is_receipt_name
 * accepts and calls read_receipt on each, collecting every failure as a problem rather than
 * stopping. read_receipt checks the opened descriptor before parsing, then feeds parse_receipt
 * through ReceiptBytes, which streams the file in blocks and enforces the size limit again while
 * reading. Descriptor closes the file on every way out, throws from the parser included.
 */
#include "kittool/receipt_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>
#include <streambuf>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fs.h"
#include "kittool/error.h"
#include "kittool/receipt_json.h"
#include "kittool/receipt_name.h"

namespace kittool {

namespace {

// Owns one descriptor and closes it on destruction; a negative value means nothing to close, and
// copying is barred so it is closed once.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The bytes of an open receipt for the parser, a block at a time, so that
// the text is never held whole; no more than kMaxReceiptBytes of them,
// should the file grow while it is read.
class ReceiptBytes : public std::streambuf {
public:
    explicit ReceiptBytes(int fd) : fd_(fd) {}

protected:
    // Refills the get area with up to 64 KiB per call, retrying reads cut short by a signal; a
    // read error throws rather than passing for the end of the file.
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        ssize_t n;
        do n = ::read(fd_, block_, sizeof block_);
        while (n < 0 && errno == EINTR);
        if (n < 0) throw KitToolError(std::string("cannot be read: ") + std::strerror(errno));
        if (n == 0) return traits_type::eof();
        // read_ counts every byte handed over, so a file that passed the fstat size check but grew
        // afterwards still stops at kMaxReceiptBytes.
        read_ += n;
        if (read_ > kMaxReceiptBytes)
            throw KitToolError("it grew past " + std::to_string(kMaxReceiptBytes) + " bytes while it was read");
        setg(block_, block_, block_ + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    int fd_;
    std::int64_t read_ = 0;
    char block_[65536];
};

}  // namespace

Receipt read_receipt(const std::string& path) {
    // Opened without blocking, so that a FIFO put in its place cannot hang
    // the run; judged by what was opened, before a byte is read.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) throw KitToolError("cannot open the receipt " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw KitToolError("cannot read the receipt " + path + ": " + std::strerror(errno));
    // O_NOFOLLOW makes a symbolic link at the path fail to open; anything that opens but is not a
    // regular file is refused here.
    if (!S_ISREG(st.st_mode)) throw KitToolError("the receipt " + path + " is not a regular file");
    if (st.st_size > kMaxReceiptBytes)
        throw KitToolError("the receipt " + path + " is too large (" + std::to_string(st.st_size) +
                           " bytes, a receipt is at most " + std::to_string(kMaxReceiptBytes) + ")");
    ReceiptBytes bytes(fd.get());
    std::istream in(&bytes);
    try {
        return parse_receipt(in);
    } catch (const KitToolError& e) {
        // Parser errors get the path put in front, so a caller's problem list names the file.
        throw KitToolError("the receipt " + path + " cannot be used: " + e.what());
    }
}

std::vector<StoredReceipt> read_receipts(const std::string& state_dir, std::vector<std::string>& problems) {
    std::vector<StoredReceipt> out;
    std::vector<std::string> names;
    if (!fsys::list_directory(state_dir, names)) {
        // A missing state directory just means no receipts; any other listing failure becomes a
        // problem.
        if (errno != ENOENT)
            problems.push_back("cannot read the state directory " + state_dir + ": " + std::strerror(errno) +
                               " (--state-dir DIR or KITTOOL_STATE_DIR names another)");
        return out;
    }
    for (const std::string& name : names) {
        if (!is_receipt_name(name)) continue;
        const std::string path = state_dir + "/" + name;
        try {
            out.push_back({path, read_receipt(path)});
        } catch (const KitToolError& e) {
            problems.push_back(e.what());
        }
    }
    // Sorted after reading, so the order does not depend on the directory listing.
    std::sort(out.begin(), out.end(), [](const StoredReceipt& a, const StoredReceipt& b) {
        return std::tie(a.receipt.destination, a.receipt.kit.prefix) < std::tie(b.receipt.destination, b.receipt.kit.prefix);
    });
    return out;
}

}  // namespace kittool
