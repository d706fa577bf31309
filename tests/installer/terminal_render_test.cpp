// What the installer's texts become on a terminal screen.
#include <gtest/gtest.h>

#include "installer/console.h"
#include "installer/status_display.h"
#include "installer/terminal.h"

namespace {

struct RenderCase {
    const char* name;
    std::string text;
    bool utf8;
    std::string shown;
    int columns = 80;
};

TEST(TerminalRender, Table) {
    const RenderCase cases[] = {
        {"tab to the next stop", "ab\tc", false, "ab      c"},
        {"tab at a stop", "abcdefgh\tx", false, "abcdefgh        x"},
        {"carriage return restarts the columns", "abc\r\tx", false, "abc\r        x"},
        {"backspace steps back a column", "abcdefg\b\tx", false, "abcdefg\b  x"},
        {"status line blanks 79 columns", status_line, false, std::string(79, ' ') + "\r"},
        {"code page bytes kept without UTF-8", "cr\x82\x82", false, "cr\x82\x82"},
        {"code page bytes as UTF-8", "cr\x82\x82 \xC9\xCD\xBB", true, "cr\u00e9\u00e9 \u2554\u2550\u2557"},
        {"escape shown, never sent", "a\x1b[2Jb", true, "a^[[2Jb"},
        {"bell and delete shown", "\x07\x7f", false, "^G^?"},
        {"line feed passes", "a\nb", false, "a\nb"},
        {"status line on a wide screen blanks all but the last column", "\r" + std::string(status_line) + "\rx", false,
         "\r" + std::string(199, ' ') + "\r\rx", 200},
        {"status line on a narrow screen never wraps", std::string(status_line) + "x", false,
         std::string(59, ' ') + "\rx", 60},
        {"tabs alone are not the status line", "\t\t\t\t\t\t\t\t\tx", false, std::string(72, ' ') + "x", 60},
        {"every upper byte converted", "\x80\x9f\xd5\xf2\xfe\xff", true,
         "\u00C7\u0192\u0131\u2017\u25A0\u00A0"},
    };
    for (const RenderCase& c : cases) {
        int column = 0;
        EXPECT_EQ(TerminalSink::render(c.text, c.utf8, c.columns, column), c.shown) << c.name;
    }
}

TEST(TerminalRender, ColumnCarriesOverBetweenWrites) {
    int column = 0;
    TerminalSink::render("abc", false, 80, column);
    EXPECT_EQ(TerminalSink::render("\tx", false, 80, column), "     x");
}

// The status display on a screen: always one column short of the width,
// the path cut from the left when it does not fit.
TEST(StatusFit, Table) {
    struct Case {
        const char* name;
        std::string label;
        std::string path;
        int percent;
        int columns;
        std::string shown;  // without the final carriage return
    };
    const std::string path = "c:/velk/base/data/TABLE1.DAT";  // 28 characters
    const Case cases[] = {
        {"fits, padded to the width", "reading:    ", path, 5, 60, "reading:    " + path + std::string(14, ' ') + "   5%"},
        {"blank label field", "", path, 0, 50, std::string(12, ' ') + path + std::string(4, ' ') + "   0%"},
        {"exactly fits", "writing:    ", path, 100, 62, "writing:    " + path + std::string(16, ' ') + " 100%"},
        {"cut from the left", "writing:    ", path, 42, 40, "writing:    ...ase/data/TABLE1.DAT  42%"},
        {"fits to the last column but one", "reading:    ", path, 99, 46, "reading:    " + path + "  99%"},
        {"one column less: cut", "reading:    ", path, 99, 45, "reading:    ..." + path.substr(4) + "  99%"},
        {"control characters take two columns", "", "abcdefgh\x01" "ij", 1, 29,
         std::string(12, ' ') + "...efgh\x01" "ij   1%"},
        {"too narrow for any path", "reading:    ", path, 7, 20, "reading:       7%"},
        {"narrower still: cut", "reading:    ", path, 7, 10, "reading: "},
        {"percent kept in bounds", "", "p", 250, 30, std::string(12, ' ') + "p" + std::string(11, ' ') + " 100%"},
    };
    for (const Case& c : cases) {
        const std::string shown = fitted_status(c.label, c.path, c.percent, c.columns);
        EXPECT_EQ(shown, c.shown + "\r") << c.name;
        EXPECT_LE(static_cast<int>(shown.size()) - 1, c.columns - 1) << c.name;
    }
}

}  // namespace
