// A file's output that keeps only its SHA-256, the bytes themselves going
// nowhere: what `kittool verify` compares with the kit's SHA256.SUM, and
// what a dry run of `kittool extract --update` compares with a file that
// stands.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "kit/bytesink.h"
#include "kit/file_pass.h"
#include "kit/sha256.h"

namespace kittool {

// Expanded bytes, hashed a bufferful at a time.
class HashingSink : private SinkBuffer<ByteSink::kMinReserve * 4>, public ByteSink {
public:
    explicit HashingSink(Sha256& digest) : SinkBuffer(), ByteSink(buffer.data(), buffer.size()), digest_(digest) {}
    bool flush() override {
        digest_.update(data(), pending());
        reset();
        return true;
    }

private:
    Sha256& digest_;
};

class HashingOutput : public FileOutput {
public:
    HashingOutput() : sink_(digest_) { digest_.reset(); }
    ByteSink& stream() override { return sink_; }
    long write(const std::uint8_t* data, std::size_t n) override {
        digest_.update(data, n);
        return static_cast<long>(n);
    }
    // The digest of everything written or expanded into it.
    std::string hex() {
        sink_.flush();
        return digest_.hex();
    }

private:
    Sha256 digest_;
    HashingSink sink_;
};

}  // namespace kittool
