// The status display of the install pass: one console line, a twelve-column
// label field and the destination path, rewritten in place while a file is
// read and written.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/console.h"
#include "kit/file_pass.h"

// The line the display shows on a screen of `columns` columns: the label
// (twelve columns), the path, cut from the left behind "..." when it does
// not fit, and how far the file is. It always takes the screen's width but
// its last column, so it covers any display before it and never wraps.
std::string fitted_status(std::string_view label, std::string_view path, int percent, int columns);

// To a file or a pipe the display and its labels go byte for byte as the
// installer has always written them: the path behind twelve blanks, then a
// label per read and per write of every chunk. A screen gets the display
// fitted to its width with how far the file is, refreshed at most ten times
// a second; after each refresh the screen shows what the labels alone would
// have left there.
class StatusDisplay : public PassObserver {
public:
    StatusDisplay(Console& con, const std::string& destination_path) : con_(con), path_(destination_path) {}

    void started(const FileRecord& file) override { stored_size_ = file.stored_size; }
    void status() override;
    void reading() override;
    void writing(std::int32_t disk, std::int64_t offset, std::size_t n) override;

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kRefresh{100};

    // Draws the fitted line with `label` (nullptr: the blank label field).
    void refresh(const char* label);
    bool refresh_due() const { return draw_next_ || Clock::now() - last_refresh_ >= kRefresh; }

    Console& con_;
    const std::string& path_;
    std::int64_t stored_size_ = 0;  // the file's stored bytes, the measure of how far it is
    std::int64_t read_ = 0;         // stored bytes read so far
    bool draw_next_ = false;        // the next label shows whatever the time
    Clock::time_point last_refresh_{};
};
