#include "kittool/receipt_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

[[noreturn]] void too_large(const std::string& path, std::int64_t size) {
    throw KitToolError("the receipt " + path + " is too large (" + (size > 0 ? std::to_string(size) + " bytes" : "more") +
                       ", a receipt is at most " + std::to_string(kMaxReceiptBytes) + "): it is not one of ours");
}

// The file's bytes, read only when it is a regular file within the limit.
// Opened without blocking, so a FIFO put in its place cannot hang the run.
std::string receipt_text(const std::string& path) {
    const Descriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (in.get() < 0) throw KitToolError("cannot open the receipt " + path + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw KitToolError("cannot read the receipt " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw KitToolError("the receipt " + path + " is not a regular file");
    if (st.st_size > kMaxReceiptBytes) too_large(path, st.st_size);
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t have = 0;
    for (;;) {
        // A file that grows while it is read is held to the same limit.
        if (have == text.size()) {
            if (static_cast<std::int64_t>(have) > kMaxReceiptBytes) too_large(path, -1);
            text.resize(std::min<std::size_t>(have + 65536, static_cast<std::size_t>(kMaxReceiptBytes) + 1));
        }
        const ssize_t n = ::read(in.get(), text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw KitToolError("cannot read the receipt " + path + ": " + std::strerror(errno));
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    text.resize(have);
    return text;
}

}  // namespace

Receipt read_receipt(const std::string& path) {
    const std::string text = receipt_text(path);
    try {
        return parse_receipt(text);
    } catch (const KitToolError& e) {
        throw KitToolError("the receipt " + path + " cannot be used: " + e.what());
    }
}

std::vector<StoredReceipt> read_receipts(const std::string& state_dir, std::vector<std::string>& problems) {
    std::vector<StoredReceipt> out;
    std::vector<std::string> names;
    if (!fsys::list_directory(state_dir, names)) {
        if (errno != ENOENT) problems.push_back("cannot read the state directory " + state_dir + ": " + std::strerror(errno));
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
    std::sort(out.begin(), out.end(), [](const StoredReceipt& a, const StoredReceipt& b) {
        return std::tie(a.receipt.destination, a.receipt.kit.prefix) < std::tie(b.receipt.destination, b.receipt.kit.prefix);
    });
    return out;
}

}  // namespace kittool
