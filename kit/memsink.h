// A ByteSink that collects everything in memory, for the kit tool and tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kit/bytesink.h"

class MemorySink : private SinkBuffer<ByteSink::kMinReserve>, public ByteSink {
public:
    MemorySink() : SinkBuffer(), ByteSink(buffer.data(), buffer.size()) {}

    bool flush() override {
        contents_.append(reinterpret_cast<const char*>(data()), pending());
        reset();
        return true;
    }

    // Everything written so far.
    const std::string& contents() {
        flush();
        return contents_;
    }

    // Hands the bytes over and starts empty again.
    std::string take() {
        flush();
        std::string all;
        all.swap(contents_);
        return all;
    }

private:
    std::string contents_;
};
