#include "kittool/receipt.h"

#include <ctime>

namespace kittool {

StatSignature signature_of(const fsys::EntryStat& st) {
    return {st.device, st.inode, st.size, st.mtime_ns, st.ctime_ns};
}

const ReceiptFile* Receipt::file(const std::string& path) const {
    for (const ReceiptFile& f : files)
        if (f.path == path) return &f;
    return nullptr;
}

std::int64_t Receipt::bytes() const {
    std::int64_t n = 0;
    for (const ReceiptFile& f : files) n += f.size;
    return n;
}

std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

}  // namespace kittool
