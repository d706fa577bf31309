// Properties of the installer's texts that the dialogue relies on.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "installer/messages.h"
#include "installer/text_sinks.h"

namespace {

// Casts each integer from 0 to kMessageCount - 1 to a MsgKey, so the catalogue tests below reach
// every key only if the keys are numbered contiguously from zero.
std::vector<MsgKey> all_keys() {
    std::vector<MsgKey> keys;
    for (int k = 0; k < kMessageCount; ++k) keys.push_back(static_cast<MsgKey>(k));
    return keys;
}

// Copies the result of msg into a std::string so the tests can use size, back, substr and iterate
// over its bytes.
std::string text(Language l, MsgKey k) { return msg(l, k); }

// The placeholders of a format, in order.
std::vector<std::string> placeholders(const std::string& format) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        // Every '%' starts a placeholder: the 'l' modifiers after it are skipped and the one
        // character after them is the conversion, so "%ld files" gives "%ld" and "'%s'" gives
        // "%s".
        if (format[i] != '%') continue;
        std::size_t j = i + 1;
        while (j < format.size() && format[j] == 'l') ++j;
        out.push_back(format.substr(i, j - i + 1));
        // Setting i to j lets the loop's ++i step over the conversion character, so "%%" counts as
        // one placeholder, not two.
        i = j;
    }
    return out;
}

TEST(Banner, Is348BytesWith29LineFeeds) {
    const std::string& b = banner();
    // 348 bytes are 29 line feeds, four 66-byte frame lines (tab, corner or side, 63 fill, corner
    // or side) and five 11-byte lines (tab, side, eight tabs, side): 29 + 264 + 55.
    EXPECT_EQ(b.size(), 348u);
    EXPECT_EQ(std::count(b.begin(), b.end(), '\n'), 29);
    EXPECT_EQ(b.substr(0, 13), std::string(13, '\n'));
    // The last eight bytes are line feeds: one ends the bottom frame line and seven are blank
    // lines, so 13 + 9 + 7 = 29.
    EXPECT_EQ(b.substr(b.size() - 8), "\n" + std::string(7, '\n'));
}

TEST(Banner, BoxLinesUpWithTabStopsEveryEightColumns) {
    const std::string& b = banner();
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (b[i] == '\n') {
            lines.push_back(b.substr(start, i - start));
            start = i + 1;
        }
    std::vector<std::string> box;
    // Dropping the empty lines removes the 13 leading and 7 trailing blank lines, which leaves
    // exactly the nine frame lines.
    for (const std::string& l : lines)
        if (!l.empty()) box.push_back(l);
    ASSERT_EQ(box.size(), 9u);
    const std::string welcome_en = "      Welcome to the VELK & VOLK Installation Program.         ";
    const std::string welcome_fr = "     Bienvenue au programme d'installation de la BD/VOLK.      ";
    EXPECT_EQ(box[0], "\t\xC9" + std::string(63, '\xCD') + "\xBB");
    EXPECT_EQ(box[3], "\t\xBA" + welcome_en + "\xBA");
    EXPECT_EQ(box[5], "\t\xBA" + welcome_fr + "\xBA");
    EXPECT_EQ(box[8], "\t\xC8" + std::string(63, '\xCD') + "\xBC");
    // After the side in column 8, the eight tabs land on stops 16, 24, …, 72, so the closing side
    // sits in column 72 like the corners.
    for (int i : {1, 2, 4, 6, 7}) EXPECT_EQ(box[static_cast<std::size_t>(i)], "\t\xBA\t\t\t\t\t\t\t\t\xBA");
    // Rendered with tab stops, every frame starts in column 8 and ends in 72.
    for (const std::string& l : box) {
        int column = 0;
        // Starting at column 0 makes the leading tab render as eight spaces, and the 73-column
        // check also forces both welcome texts to be 63 wide.
        std::string shown = TerminalSink::render(l, ScreenCharset::code_page, 80, column);
        ASSERT_EQ(shown.size(), 73u) << l;
        EXPECT_NE(shown[8], ' ');
        EXPECT_NE(shown[72], ' ');
        EXPECT_EQ(shown.substr(0, 8), std::string(8, ' '));
    }
}

TEST(Catalogue, FixedTextsShownBeforeTheLanguageIsChosen) {
    EXPECT_STREQ(MSG_USAGE, "usage: install <destination drive>\n");
    EXPECT_STREQ(MSG_CHOOSE_LANGUAGE_EN, "Please enter 'E' for English dialogue.\n");
    // The string is split after \x87 because a hex escape would otherwise swallow the following
    // 'a', which is a hex digit.
    EXPECT_STREQ(MSG_CHOOSE_LANGUAGE_FR, "S.V.P entrez la lettre 'F' pour le dialogue fran\x87" "ais.\n");
}

TEST(Catalogue, OnlyCodePage850BytesOfTheFrenchLetters) {
    const std::set<unsigned char> allowed = {0x82, 0x85, 0x87, 0x88};
    for (MsgKey k : all_keys())
        for (Language l : {English, French})
            for (unsigned char c : text(l, k)) {
                // No byte of 0x80 or above may appear in any text in either language, except the
                // four in the allowed set.
                if (c >= 0x80) {
                    EXPECT_TRUE(allowed.count(c)) << "key " << k << " byte " << int(c);
                }
                // Of the control bytes, only line feed, carriage return and backspace may appear.
                if (c < 0x20) {
                    EXPECT_TRUE(c == '\n' || c == '\r' || c == '\b') << "key " << k;
                }
                if (c == '\b') {
                    EXPECT_EQ(k, MSG_ASK_PATH);
                }
            }
}

TEST(Catalogue, LineBlankingMessagesTakeTheStatusLineFirst) {
    // "\r%s\r" goes to column 0, prints the argument over the line and returns again, so the
    // message starts on a blanked line.
    for (MsgKey k : {MSG_INSERT_DISK, MSG_ASK_OVERWRITE, MSG_NOT_INSTALLED, MSG_FINISHED})
        for (Language l : {English, French}) EXPECT_EQ(text(l, k).substr(0, 4), "\r%s\r") << k;
}

TEST(Catalogue, StatusLabelsAreTwelveColumnsAndACarriageReturn) {
    for (MsgKey k : {MSG_STATUS_READING, MSG_STATUS_WRITING, MSG_STATUS_CREATED})
        for (Language l : {English, French}) {
            std::string t = text(l, k);
            // 13 bytes are a 12-column label plus '\r'; the French "\x82" counts as one byte, so
            // "\x82criture:   " is 9 + 3 = 12.
            ASSERT_EQ(t.size(), 13u) << t;
            EXPECT_EQ(t.back(), '\r');
        }
    EXPECT_EQ(text(French, MSG_STATUS_WRITING), "\x82" "criture:   \r");
    EXPECT_EQ(text(French, MSG_STATUS_CREATED), "cr\x82\x82:       \r");
}

TEST(Catalogue, QuestionsEndWithoutALineFeed) {
    for (MsgKey k : {MSG_ASK_INSTALL_PACKAGE, MSG_ASK_PATH, MSG_CHANGE_SELECTIONS, MSG_ASK_PROMPT_OVERWRITE,
                     MSG_ASK_OVERWRITE, MSG_INSERT_DISK})
        for (Language l : {English, French}) {
            std::string t = text(l, k);
            EXPECT_NE(t.back(), '\n') << k;
            if (k == MSG_INSERT_DISK) continue;
            // Only the French MSG_ASK_PATH ends on '?' with no space; MSG_INSERT_DISK is checked
            // only for having no final line feed.
            char last = l == French && k == MSG_ASK_PATH ? '?' : ' ';
            EXPECT_EQ(t.back(), last) << k << " " << l;
        }
}

TEST(Catalogue, FrenchTextsTakeTheEnglishArgumentsInOrder) {
    for (MsgKey k : all_keys()) {
        auto en = placeholders(text(English, k));
        auto fr = placeholders(text(French, k));
        // French may drop trailing arguments but never add or reorder any, so both languages can
        // be called with the same argument list.
        ASSERT_LE(fr.size(), en.size()) << k;
        for (std::size_t i = 0; i < fr.size(); ++i) EXPECT_EQ(fr[i], en[i]) << k;
    }
    // The French MSG_TOO_MANY_FILES takes just the first English argument, which is why its
    // end-to-end text shows no capacity.
    EXPECT_EQ(placeholders(text(French, MSG_TOO_MANY_FILES)).size(), 1u);
}

TEST(Catalogue, TextsThatDifferFromTheirTwinsAsWritten) {
    EXPECT_EQ(text(French, MSG_TYPE), text(English, MSG_TYPE));
    // Unlike the English text, this one ends without a line feed.
    EXPECT_EQ(text(French, MSG_NO_PACKAGE_COUNT), "\nErreur: Aucune valeur attribu\x82" "e pour le nombre de progiciels.");
    EXPECT_EQ(text(French, MSG_ASK_PATH), "\nAffectation implicite ou nouveau parcours d'installation [%s\b] ?");
    EXPECT_EQ(text(English, MSG_ASK_PATH), "\nDefault or new installation path [%s\b] ? ");
    EXPECT_EQ(text(French, MSG_WRITE_FAILED),
              "\nErreur: Le fichier '%s' n'a pas \x82t\x82 \x82" "crit..\n        V\x82rifiez si le disque dur est plein.\n");
}

}  // namespace
