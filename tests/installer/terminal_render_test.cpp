// What the installer's texts become on a terminal screen.
#include <gtest/gtest.h>

#include "installer/console.h"
#include "installer/pending_question.h"
#include "installer/status_display.h"
#include "installer/text_sinks.h"

namespace {

// One render row; columns defaults to 80 when a row leaves it out.
struct RenderCase {
    const char* name;
    std::string text;
    ScreenCharset charset;
    std::string shown;
    int columns = 80;
};

TEST(TerminalRender, Table) {
    // Worked rows: "abcdefg\b" leaves column 6, so the tab adds two spaces to reach 8. The ASCII
    // box row becomes nine one-column characters, so its tab pads seven spaces to column 16.
    // status_line is held to width - 1 columns (79, 199 or 59), while nine bare tabs at width 60
    // still expand to 72.
    const RenderCase cases[] = {
        {"tab to the next stop", "ab\tc", ScreenCharset::code_page, "ab      c"},
        {"tab at a stop", "abcdefgh\tx", ScreenCharset::code_page, "abcdefgh        x"},
        {"carriage return restarts the columns", "abc\r\tx", ScreenCharset::code_page, "abc\r        x"},
        {"backspace steps back a column", "abcdefg\b\tx", ScreenCharset::code_page, "abcdefg\b  x"},
        {"status line blanks 79 columns", status_line, ScreenCharset::code_page, std::string(79, ' ') + "\r"},
        {"code page bytes kept without UTF-8", "cr\x82\x82", ScreenCharset::code_page, "cr\x82\x82"},
        {"code page bytes as UTF-8", "cr\x82\x82 \xC9\xCD\xBB", ScreenCharset::utf8, "cr\u00e9\u00e9 \u2554\u2550\u2557"},
        {"escape shown, never sent", "a\x1b[2Jb", ScreenCharset::utf8, "a^[[2Jb"},
        {"bell and delete shown", "\x07\x7f", ScreenCharset::code_page, "^G^?"},
        {"line feed passes", "a\nb", ScreenCharset::code_page, "a\nb"},
        {"status line on a wide screen blanks all but the last column", "\r" + std::string(status_line) + "\rx", ScreenCharset::code_page,
         "\r" + std::string(199, ' ') + "\r\rx", 200},
        {"status line on a narrow screen never wraps", std::string(status_line) + "x", ScreenCharset::code_page,
         std::string(59, ' ') + "\rx", 60},
        {"tabs alone are not the status line", "\t\t\t\t\t\t\t\t\tx", ScreenCharset::code_page, std::string(72, ' ') + "x", 60},
        {"every upper byte converted", "\x80\x9f\xd5\xf2\xfe\xff", ScreenCharset::utf8,
         "\u00C7\u0192\u0131\u2017\u25A0\u00A0"},
        {"code page letters as their ASCII likeness", "D\x82" "sirez Soci\x82t\x82 G\x82n\x82rale \x80" "a \x87" "a \x90T\x90",
         ScreenCharset::ascii, "Desirez Societe Generale Ca ca ETE"},
        {"box lines and blocks in ASCII, a column each", "\xC9\xCD\xBB\xBA\xC8\xBC\xB0\xDB\x9C\tx",
         ScreenCharset::ascii, "+=+|++##?       x"},
};
    for (const RenderCase& c : cases) {
        // Each row starts at column 0; render advances column through the reference so that tab
        // stops can be computed.
        int column = 0;
        EXPECT_EQ(TerminalSink::render(c.text, c.charset, c.columns, column), c.shown) << c.name;
    }
}

TEST(TerminalRender, ColumnCarriesOverBetweenWrites) {
    int column = 0;
    // "abc" leaves the column at 3, so the next write's tab pads only five spaces to reach column
    // 8.
    TerminalSink::render("abc", ScreenCharset::code_page, 80, column);
    EXPECT_EQ(TerminalSink::render("\tx", ScreenCharset::code_page, 80, column), "     x");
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
    // 12 label columns plus this 28-character path take 40 of the columns - 1 that can be used.
    const std::string path = "c:/velk/base/data/TABLE1.DAT";  // 28 characters
    // Traced widths: at 60 columns, 12 + 28 + 14 padding + 5 percent columns = 59. At 40 columns,
    // 12 + "..." + 19 characters + 5 = 39. A control byte takes two columns, so at 29 columns the
    // path field "...efgh\x01ij" fills 3 + 4 + 2 + 2 = 11. At 20 columns the path is dropped and
    // there is no padding. At 10 columns only "reading: " is left. A percent of 250 shows as 100%.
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
        // size - 1 leaves out the final '\r', and no line may reach the last column, so the
        // terminal never wraps.
        EXPECT_LE(static_cast<int>(shown.size()) - 1, c.columns - 1) << c.name;
    }
}

}  // namespace

namespace {

// The question that is written again after a stop: what was written since
// the last answer, from after the last blank line, at most four lines.
TEST(PendingQuestionText, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string pending;
    };
    // 2000 characters is far wider than any screen; the pending text keeps only what follows the
    // last carriage return.
    const std::string status(2000, 'x');
    // " \t\r" counts as a blank line, and the unfinished "6" counts among the four lines kept.
    const Case cases[] = {
        {"the lines after a blank one", {"BANNER\n\n", "Please enter 'E'.\n", "S.V.P 'F'.\n"},
         "Please enter 'E'.\nS.V.P 'F'.\n"},
        {"a question begun on a new line", {"\nDo you wish (12K) ", "[Y] ? "}, "Do you wish (12K) [Y] ? "},
        {"blanks and tabs make a blank line", {"table\n \t\r\n", "Change [N] ? "}, "Change [N] ? "},
        {"at most four lines, the unfinished one included", {"1\n2\n3\n4\n5\n6"}, "3\n4\n5\n6"},
        {"a long status line keeps what its last return left", {status + "\r" + status + "\r", "Insert disk 2 "},
         "\rInsert disk 2 "},
    };
    for (const Case& c : cases) {
        PendingQuestion q;
        for (const std::string& w : c.writes) q.written(w);
        EXPECT_EQ(q.text(), c.pending) << c.name;
        // After answered, nothing is pending until the next write.
        q.answered();
        EXPECT_EQ(q.text(), "") << c.name;
    }
}

}  // namespace
