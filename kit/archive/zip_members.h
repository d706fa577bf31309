// The members of a zip file taken out whole, the fast way: libzip finds a
// member through the central directory and hands out its compressed bytes
// as they lie; libdeflate inflates them in one call straight into the
// memory the image is held in, and checks them with its CRC-32 (both
// several times quicker than zlib's, which libarchive would use). Only
// deflated and stored members without encryption are taken so; any other
// is left to libarchive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct zip;

class ZipMembers {
public:
    // The zip file `path`; nullptr when libzip cannot open it.
    static std::unique_ptr<ZipMembers> open(const std::string& path);
    ~ZipMembers();
    ZipMembers(const ZipMembers&) = delete;
    ZipMembers& operator=(const ZipMembers&) = delete;

    // The index of the member named `name` in the central directory, -1
    // when there is none.
    std::int64_t index_of(const std::string& name) const;

    enum class Result {
        taken,      // `bytes` holds the member
        failed,     // it cannot be read, or fails its CRC; `why` says why
        elsewhere,  // a form this does not take (another method, encrypted, too large): libarchive's
    };
    // The member `index`, at most `limit` bytes, into `bytes` (whose
    // memory is reused). Safe to call from several threads at once.
    Result take_out(std::int64_t index, std::int64_t limit, std::vector<std::uint8_t>& bytes, std::string& why);

private:
    explicit ZipMembers(zip* archive) : archive_(archive) {}

    std::mutex mutex_;  // libzip's handle serves one thread at a time
    zip* archive_;
};
