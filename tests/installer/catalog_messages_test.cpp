// The installer's words for the problems the catalog reader reports: the
// catalogue message each one gets, formatted with the catalog's name and
// the problem's numbers.
#include <gtest/gtest.h>

#include "installer/catalog_messages.h"

namespace {

TEST(CatalogMessages, EachRefusalGetsItsMessage) {
    struct Case {
        CatalogError code;
        MsgKey key;
    };
    const Case cases[] = {
        {CatalogError::unexpected_end, MSG_UNEXPECTED_EOF},
        {CatalogError::no_package_count, MSG_NO_PACKAGE_COUNT},
        {CatalogError::too_many_packages, MSG_TOO_MANY_PACKAGES},
        {CatalogError::no_packages, MSG_NO_PACKAGES},
        {CatalogError::bad_package_line, MSG_BAD_PACKAGE_LINE},
        {CatalogError::too_many_files, MSG_TOO_MANY_FILES},
        {CatalogError::bad_file_line, MSG_BAD_FILE_LINE},
        {CatalogError::bad_package_number, MSG_BAD_PACKAGE_NUMBER},
    };
    // The failure message prints the enum's numeric value, since a CatalogError cannot be streamed
    // directly.
    for (const Case& c : cases) EXPECT_EQ(message_key(c.code), c.key) << static_cast<int>(c.code);
}

TEST(CatalogMessages, MessagesNameTheCatalogAndShowTheirNumbers) {
    // A default Catalog supplies the name CATALOG.DAT that the messages quote.
    Catalog c;
    EXPECT_EQ(describe({CatalogError::bad_file_line}, c, English),
              "\nError: Trouble reading package number and/or file specification from the file 'CATALOG.DAT'.\n");
    // The two numbers after the code fill the message in order: here 501 is the file count and 500
    // the capacity.
    EXPECT_EQ(describe({CatalogError::too_many_files, 501, 500}, c, English),
              "\nError: The number of files (501) is greater than program capacity (500).\n");
    // The French text shows only the count: the capacity number is not part of it.
    EXPECT_EQ(describe({CatalogError::too_many_files, 501, 500}, c, French),
              "\nErreur: Le nombre de fichiers (501) est sup\x82rieur \x85 la capacit\x82 du programme.\n");
    EXPECT_EQ(describe({CatalogError::bad_package_number, -1}, c, English), "\nError: '-1' is an invalid package number.\n");
    // Unlike the others, this French message has no trailing newline.
    EXPECT_EQ(describe({CatalogError::no_package_count}, c, French),
              "\nErreur: Aucune valeur attribu\x82" "e pour le nombre de progiciels.");
}

}  // namespace
