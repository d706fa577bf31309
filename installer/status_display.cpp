#include "installer/status_display.h"

#include <algorithm>

namespace {

constexpr int kLabelColumns = 12;
// " 100%" behind the path.
constexpr int kPercentColumns = 5;
constexpr std::string_view kEllipsis = "...";

// Columns a code page 850 byte takes on the screen (a control character
// shows as ^X).
int width_of(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F ? 2 : 1;
}

// `path` in at most `room` columns: whole when it fits, else its end behind
// the ellipsis; padded with blanks to `room`.
std::string fitted_path(std::string_view path, int room) {
    int width = 0;
    for (char c : path) width += width_of(c);
    std::string out;
    if (width <= room) {
        out = path;
    } else if (room > static_cast<int>(kEllipsis.size())) {
        // The end of the path is the part that tells files apart.
        int left = room - static_cast<int>(kEllipsis.size());
        std::size_t start = path.size();
        while (start > 0 && width_of(path[start - 1]) <= left) left -= width_of(path[--start]);
        out = std::string(kEllipsis) + std::string(path.substr(start));
        width = room - left;
    } else {
        width = 0;
    }
    if (width < room) out.append(static_cast<std::size_t>(room - width), ' ');
    return out;
}

}  // namespace

std::string fitted_status(std::string_view label, std::string_view path, int percent, int columns) {
    const int line = std::max(columns - 1, 1);
    char how_far[16];
    std::snprintf(how_far, sizeof how_far, " %3d%%", std::clamp(percent, 0, 100));
    std::string text(label.substr(0, kLabelColumns));
    text.resize(kLabelColumns, ' ');
    const int room = line - kLabelColumns - kPercentColumns;
    // Too narrow for any of the path to show: the label and how far.
    if (room > static_cast<int>(kEllipsis.size())) text += fitted_path(path, room);
    text += how_far;
    if (static_cast<int>(text.size()) > line) text.resize(static_cast<std::size_t>(line));
    return text + "\r";
}

void StatusDisplay::refresh(const char* label) {
    const int columns = con_.screen_columns();
    // The label texts are exactly twelve characters and a carriage return.
    const std::string_view field = label != nullptr ? std::string_view(label, kLabelColumns) : std::string_view();
    const int percent = stored_size_ > 0 ? static_cast<int>(read_ * 100 / stored_size_) : 100;
    // From the start of the line: an overwrite question answered just
    // before is written over, as the dialogue rewrites its current line.
    con_.write("\r" + fitted_status(field, path_, percent, columns));
    last_refresh_ = Clock::now();
    draw_next_ = false;
}

void StatusDisplay::status() {
    if (con_.screen_columns() == 0) {
        con_.print("%12s%-67s\r", "", path_.c_str());
        return;
    }
    refresh(nullptr);
    // The label that follows at once belongs to this picture.
    draw_next_ = true;
}

// The status labels have no placeholders, so their text is written as it is.
void StatusDisplay::reading() {
    if (con_.screen_columns() == 0) {
        con_.write(msg(con_.language, MSG_STATUS_READING));
        return;
    }
    if (refresh_due()) refresh(msg(con_.language, MSG_STATUS_READING));
}

void StatusDisplay::writing(std::int32_t, std::int64_t, std::size_t n) {
    if (con_.screen_columns() == 0) {
        con_.write(msg(con_.language, MSG_STATUS_WRITING));
        return;
    }
    read_ += static_cast<std::int64_t>(n);
    // The last chunk always shows, so a finished file never stays below 100%.
    if (refresh_due() || read_ >= stored_size_) refresh(msg(con_.language, MSG_STATUS_WRITING));
}
