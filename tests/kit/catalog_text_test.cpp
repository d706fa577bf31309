// The catalog's text stream: DOS line ends and Ctrl-Z, and field reads that
// behave as the C library's fgets and fscanf did on the kit's own system.
#include <gtest/gtest.h>

#include <string>

#include "kit/catalog.h"
#include "kit/catalog_text.h"
#include "tests/support/tempdir.h"

using testing_support::TempDir;
using testing_support::write_file;

namespace {

// Each test writes its bytes to CATALOG.DAT in a fresh temporary directory and reads them through
// the one CatalogText member, so the reference that open returns and text_ are the same object.
class TextTest : public ::testing::Test {
protected:
    CatalogText& open(const std::string& bytes) {
        write_file(dir_ / "CATALOG.DAT", bytes);
        // EXPECT_TRUE records a failed open but does not stop the test, so the caller still gets
        // text_ back and its reads then fail on their own expectations.
        EXPECT_TRUE(text_.open(dir_ / "CATALOG.DAT"));
        return text_;
    }
    // Everything get() still returns, up to the end.
    std::string rest() {
        std::string s;
        // The loop stops only at kEnd, so kEnd must differ from every byte get can return; the NUL
        // and 0xFF bytes in the DOS cases pass through this cast unchanged.
        for (int c = text_.get(); c != CatalogText::kEnd; c = text_.get()) s += static_cast<char>(c);
        return s;
    }

    TempDir dir_;
    CatalogText text_;
};

struct DosCase {
    const char* name;
    std::string raw;
    std::string read;
};

TEST_F(TextTest, DosTextConventions) {
    const std::size_t b = CatalogText::kBufferSize;
    // A carriage return is dropped only when a line feed follows it directly, and Ctrl-Z ends the
    // text even with bytes after it. In the buffer cases, b - 1 filler bytes put the carriage
    // return last in the first fill and its line feed first in the next, so the pairing has to
    // look across a refill.
    const DosCase cases[] = {
        {"crlf becomes lf", "a\r\nb\r\n", "a\nb\n"},
        {"lone cr stays", "a\rb", "a\rb"},
        {"cr before crlf stays", "a\r\r\nb", "a\r\nb"},
        {"cr at the very end stays", "a\r", "a\r"},
        {"ctrl-z ends the text", std::string("a\n\x1A" "b\n"), "a\n"},
        {"cr before ctrl-z stays", std::string("a\r\x1A\n"), "a\r"},
        {"crlf split over two buffer fills", std::string(b - 1, 'x') + "\r\ny", std::string(b - 1, 'x') + "\ny"},
        {"lone cr at a buffer end", std::string(b - 1, 'x') + "\ry", std::string(b - 1, 'x') + "\ry"},
        {"nul and high bytes pass", std::string("\0\x82\xFF", 3), std::string("\0\x82\xFF", 3)},
    };
    for (const DosCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.raw);
        EXPECT_EQ(rest(), c.read);
        // at_end holds here because rest's last get returned kEnd, and end of file is seen only
        // once a read meets it.
        EXPECT_TRUE(text_.at_end());
        text_.close();
        // A default-constructed CatalogText replaces the closed one, so the next case starts with
        // no state left over from this one.
        text_ = CatalogText{};
    }
}

TEST_F(TextTest, EndOfFileIsSeenOnlyOnceAReadMeetsIt) {
    CatalogText& t = open("ab");
    EXPECT_EQ(t.get(), 'a');
    EXPECT_EQ(t.get(), 'b');
    // Both bytes are read but no read has yet met the end, so at_end is still false.
    EXPECT_FALSE(t.at_end());
    EXPECT_EQ(t.get(), CatalogText::kEnd);
    EXPECT_TRUE(t.at_end());
    EXPECT_EQ(t.get(), CatalogText::kEnd);
}

TEST_F(TextTest, OpenRefusesMissingNamesAndDirectories) {
    // The directory is fresh and CATALOG.DAT has not been written yet, so this open must fail.
    EXPECT_FALSE(text_.open(dir_ / "CATALOG.DAT"));
    testing_support::write_file(dir_ / "plain", "x");
    EXPECT_TRUE(text_.open(dir_ / "plain"));
    text_.close();
    // The temporary directory itself exists but is not a plain file, and open refuses it.
    EXPECT_FALSE(text_.open(dir_.path()));
}

struct NumberCase {
    const char* input;
    CatalogText::Field field;
    std::int32_t value;
    bool in_range;
    // Here, as in the word and fixed cases, rest is read with get after the field, so it shows
    // exactly which characters the read consumed.
    std::string rest;  // what the read left behind
};

TEST_F(TextTest, NumberFieldReadsLikeScanfPercentD) {
    using F = CatalogText::Field;
    // Reads are decimal only: "0x12" gives 0 and leaves "x12". Out-of-range numbers still give ok
    // with in_range false, and all their digits are consumed, as the " z" left after thirty digits
    // shows. Only white space, empty input or a leading Ctrl-Z give end.
    const NumberCase cases[] = {
        {"12abc", F::ok, 12, true, "abc"},
        {" \t\n\v\f\r-7 x", F::ok, -7, true, " x"},
        {"+5", F::ok, 5, true, ""},
        {"007\n", F::ok, 7, true, "\n"},
        {"0x12", F::ok, 0, true, "x12"},
        {"2147483647", F::ok, 2147483647, true, ""},
        {"-2147483648", F::ok, -2147483647 - 1, true, ""},
        {"2147483648", F::ok, 0, false, ""},
        {"-2147483649", F::ok, 0, false, ""},
        {"123456789012345678901234567890 z", F::ok, 0, false, " z"},
        // A sign with no digit: a matching failure; the sign is gone, the
        // character after it stays.
        {"-x", F::mismatch, 0, false, "x"},
        {"+\n5", F::mismatch, 0, false, "\n5"},
        {"-", F::mismatch, 0, false, ""},
        {"abc", F::mismatch, 0, false, "abc"},
        {"  \n\n", F::end, 0, false, ""},
        {"", F::end, 0, false, ""},
        {"\x1A" "5", F::end, 0, false, ""},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(std::string("input \"") + c.input + "\"");
        CatalogText& t = open(c.input);
        std::int32_t value = 0;
        bool in_range = false;
        EXPECT_EQ(t.read_number(value, in_range), c.field);
        if (c.field == F::ok) {
            EXPECT_EQ(in_range, c.in_range);
            // The value is compared only when it fits, because these cases set no expectation for
            // the value of an out-of-range number.
            if (c.in_range) {
                EXPECT_EQ(value, c.value);
            }
        }
        EXPECT_EQ(rest(), c.rest);
        text_.close();
        text_ = CatalogText{};
    }
}

struct WordCase {
    std::string input;
    CatalogText::Field field;
    std::string word;
    std::string rest;
};

TEST_F(TextTest, TextFieldReadsLikeScanfPercentS) {
    using F = CatalogText::Field;
    // A word runs to the next white-space byte, and bytes above 0x7F count as word characters. In
    // the second case the CR LF has already become LF, so the "\n" that stopped the word is what
    // remains. A Ctrl-Z ends both the word and the stream.
    const WordCase cases[] = {
        {"  abc def", F::ok, "abc", " def"},
        {"\n\tp\x82t\x88\r\n", F::ok, "p\x82t\x88", "\n"},
        {"a\rb", F::ok, "a", "\rb"},  // a lone carriage return is white space
        {std::string("name\x1A" "more"), F::ok, "name", ""},
        {"12abc", F::ok, "12abc", ""},
        {" \n ", F::end, "", ""},
    };
    for (const WordCase& c : cases) {
        SCOPED_TRACE(c.input);
        CatalogText& t = open(c.input);
        std::string word;
        EXPECT_EQ(t.read_text(word), c.field);
        if (c.field == F::ok) {
            EXPECT_EQ(word, c.word);
        }
        EXPECT_EQ(rest(), c.rest);
        text_.close();
        text_ = CatalogText{};
    }
}

struct FixedCase {
    const char* name;
    std::string input;
    std::size_t width;
    std::string field;
    std::string rest;
};

TEST_F(TextTest, FixedWidthReadThenOneCharacterDropped) {
    // At most width characters are read, stopping after a line end, which is kept; then one more
    // character is always dropped. For example, "abc\nXYZ" with width 5 gives "abc\n" and drops X,
    // leaving "YZ", while "abcde\nX" fills the width and drops the "\n".
    const FixedCase cases[] = {
        {"exact width: the line end is dropped", "abcde\nX", 5, "abcde", "X"},
        {"short: line end kept, next line loses a character", "abc\nXYZ", 5, "abc\n", "YZ"},
        {"one short: the line end fills the width", "abcd\nXY", 5, "abcd\n", "Y"},
        {"long: the character after the width is dropped", "abcdefg\n", 5, "abcde", "g\n"},
        {"blanks are kept", "ab   \n", 5, "ab   ", ""},
        {"the end within the field", "ab", 5, "ab", ""},
        {"the end first", "", 5, "", ""},
        {"crlf counts as one line end", "abc\r\nXY", 5, "abc\n", "Y"},
    };
    for (const FixedCase& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogText& t = open(c.input);
        EXPECT_EQ(t.read_fixed(c.width), c.field);
        EXPECT_EQ(rest(), c.rest);
        text_.close();
        text_ = CatalogText{};
    }
}

TEST_F(TextTest, SkipWhiteStopsAtTheNextOtherCharacter) {
    CatalogText& t = open(" \t\r\n\n x y");
    // Space, tab, carriage return and line feed are all skipped, and the read stops on 'x' without
    // consuming it.
    t.skip_white();
    EXPECT_FALSE(t.at_end());
    EXPECT_EQ(rest(), "x y");
    text_.close();
    text_ = CatalogText{};
    CatalogText& u = open(" \n\n");
    u.skip_white();
    // With nothing but white space, skip_white reads into the end, so at_end is already true.
    EXPECT_TRUE(u.at_end());
}

}  // namespace
