// A ByteSink that keeps nothing: it only counts what passes through it, so a
// compressed file can be expanded without a place to put it.
#pragma once

#include <cstdint>

#include "kit/bytesink.h"

class CountingSink : private SinkBuffer<ByteSink::kMinReserve>, public ByteSink {
public:
    CountingSink() : SinkBuffer(), ByteSink(buffer.data(), buffer.size()) {}

    bool flush() override {
        count_ += static_cast<std::int64_t>(pending());
        reset();
        return true;
    }
    // Bytes written so far.
    std::int64_t count() {
        flush();
        return count_;
    }

private:
    std::int64_t count_ = 0;
};
