// The three reading steps on whole catalogs: the header's fixed-width quirks,
// every refusal with its code and numbers, and what a good catalog loads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "tests/support/catalog_fixture.h"
#include "tests/support/tempdir.h"

using namespace catalog_fixture;

namespace {

// Builds n file lines for one package, named f0, f1 and so on in order, so a test can count them
// and check the last name: lines(500) ends with f499.
std::string lines(int n, std::int32_t package = 0) {
    std::string s;
    for (int i = 0; i < n; ++i) s += file_line(package, "f" + std::to_string(i));
    return s;
}

// A problem met, for a failure message: its code and its numbers.
std::string shown(const std::optional<CatalogProblem>& p) {
    if (!p) return "no problem";
    // The code is printed as its integer value, followed by the number and capacity the problem
    // carries, so a failed check shows all three at once.
    return "problem " + std::to_string(static_cast<int>(p->code)) + " (" + std::to_string(p->number) + ", " +
           std::to_string(p->capacity) + ")";
}

// Puts a CR before every LF. A CR already in the text is kept and still gets another before its
// LF. Text with no newline comes back unchanged.
std::string to_crlf(const std::string& lf) {
    std::string s;
    for (char c : lf) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

// --- The header ------------------------------------------------------------

struct HeaderCase {
    const char* name;
    std::string text;
    // Only the four text fields are compared below, so these are all a case needs to get right.
    CatalogHeader expected;
};

// Writes the text to a fresh CATALOG.DAT in a temporary directory, opens it and runs only the
// header step. The Catalog is local, so only its header is returned.
CatalogHeader read_header(const std::string& text) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "CATALOG.DAT", text);
    Catalog c;
    c.catalog_name = dir / "CATALOG.DAT";
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in a function
    // returning void.
    EXPECT_TRUE(open_catalog(c));
    // Only the header is parsed here; package and file lines later in the text are never read.
    parse_catalog_header(c);
    return c.header;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

TEST(CatalogHeader, FixedWidthLinesWithTheirQuirks) {
    // fixed_line pads a text to a width, and the header keeps that padding rather than trimming
    // it: "Test Licensee Ltd" is 17 characters, plus 23 blanks gives the 40 of padded_lic.
    const std::string lic = fixed_line("Test Licensee Ltd", 40);
    const std::string kit = fixed_line("Test kit 1.0", 40);
    // The volume line is also 20 wide, yet only "VOL" is expected: that field stops at its first
    // blank, which is why a leading blank leaves it empty below.
    const std::string vol = fixed_line("VOL", 20);
    const std::string padded_type = "TEST KIT" + blanks(12);
    const std::string padded_lic = "Test Licensee Ltd" + blanks(23);
    const std::string padded_kit = "Test kit 1.0" + blanks(28);
    const HeaderCase cases[] = {
        {"lines of exactly their widths", header(), {padded_type, padded_lic, padded_kit, "VOL"}},
        {"crlf line ends", to_crlf(header()), {padded_type, padded_lic, padded_kit, "VOL"}},
        // Line 1 short: its line end stays in `type` and line 2 loses its
        // first character, so line 2 is short of 40 by one and its line end
        // stays too; the number of line 3 loses its digit and is not read.
        {"short line 1 shifts what follows",
         "SHORT\nXLicensee" + blanks(31) + "\n1\n" + kit + vol,
         {"SHORT\n", "Licensee" + blanks(31) + "\n", padded_kit, "VOL"}},
        // Line 1 long: the character after 20 is dropped and the rest of the
        // line is read as line 2.
        {"long line 1 becomes line 2",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZ\n7\n" + kit + vol,
         {"ABCDEFGHIJKLMNOPQRST", "VWXYZ\n", padded_kit, "VOL"}},
        // Line 4's leading blanks go with line 3's trailing skip; the line is
        // then short, keeps its line end, and line 5 loses its "V".
        {"line 4 beginning with blanks",
         fixed_line("TEST KIT", 20) + lic + "1\n" + "   Kit" + blanks(34) + "\n" + vol,
         {padded_type, padded_lic, "Kit" + blanks(34) + "\n", "OL"}},
        {"line 5 with no blank", fixed_line("TEST KIT", 20) + lic + "1\n" + kit + "ABCDEFGHIJKLMNOPQRST\n",
         {padded_type, padded_lic, padded_kit, "ABCDEFGHIJKLMNOPQRST"}},
        {"line 5 beginning with a blank", fixed_line("TEST KIT", 20) + lic + "1\n" + kit + fixed_line(" VOL", 20),
         {padded_type, padded_lic, padded_kit, ""}},
        {"line 5 short with no blank keeps its line end", fixed_line("TEST KIT", 20) + lic + "1\n" + kit + "VOL\n",
         {padded_type, padded_lic, padded_kit, "VOL\n"}},
        {"a signed line 3 and its blanks", fixed_line("TEST KIT", 20) + lic + "  -42  \n\n" + kit + vol,
         {padded_type, padded_lic, padded_kit, "VOL"}},
        {"the end after line 2", fixed_line("TEST KIT", 20) + lic, {padded_type, padded_lic, "", ""}},
        {"the end inside line 1", "TEST", {"TEST", "", "", ""}},
        {"an empty catalog", "", {"", "", "", ""}},
        {"ctrl-z inside line 2", fixed_line("TEST KIT", 20) + "Lic\x1A" + blanks(30), {padded_type, "Lic", "", ""}},
        {"a nul ends a header text", fixed_line(std::string("TY\0PE", 5), 20) + lic + "1\n" + kit + vol,
         {"TY", padded_lic, padded_kit, "VOL"}},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own temporary file, so no case sees another's catalog.
        CatalogHeader h = read_header(c.text);
        EXPECT_EQ(h.type, c.expected.type);
        EXPECT_EQ(h.licensee, c.expected.licensee);
        EXPECT_EQ(h.kit, c.expected.kit);
        EXPECT_EQ(h.volume_prefix, c.expected.volume_prefix);
    }
}

// --- Refusals ----------------------------------------------------------------

struct BadCase {
    const char* name;
    std::string text;
    CatalogError code;
    // number and capacity default to 0, so a case that names only a code also checks that the
    // problem carries no numbers.
    std::int32_t number = 0;
    std::int32_t capacity = 0;
};

TEST(CatalogRefusals, EachMalformedCatalogGetsItsMessage) {
    const std::string h = header();
    // One well-formed package line, reused wherever a case needs packages that read.
    const std::string p = package_line("p0", "/p0");
    // The capacity numbers show a limit of 15 packages and 500 file lines. The refusal keeps the
    // number actually read, e.g. (2147483647, 15) for the large count.
    const BadCase cases[] = {
        // The package count.
        {"end of file before the count", h, CatalogError::unexpected_end},
        {"only white space before the end", h + " \n\t\r\n\n", CatalogError::unexpected_end},
        {"a word for the count", h + "two\n" + p, CatalogError::no_package_count},
        {"a sign with no digit for the count", h + "-\n1\n" + p, CatalogError::no_package_count},
        {"a sign and the end", h + "+", CatalogError::no_package_count},
        {"a count beyond 32 bits", h + "99999999999\n" + p, CatalogError::no_package_count},
        {"16 packages", catalog(16), CatalogError::too_many_packages, 16, 15},
        {"a large count", h + "2147483647\n", CatalogError::too_many_packages, 2147483647, 15},
        {"no packages", h + "0\n", CatalogError::no_packages},
        {"a negative count", h + "-3\n" + p, CatalogError::no_packages},
        // The package lines.
        {"too few package lines", h + "3\n" + p + p, CatalogError::unexpected_end},
        {"too few package lines, blank lines after", h + "2\n" + p + "\n\n  \n", CatalogError::unexpected_end},
        {"a package line of three fields at the end", h + "1\np0 /p0 1\n", CatalogError::bad_package_line},
        {"a package line of one field", h + "1\np0\n", CatalogError::bad_package_line},
        {"a word for selected", h + "1\np0 /p0 yes 1024\n", CatalogError::bad_package_line},
        {"a word for the size", h + "1\np0 /p0 1 big\n", CatalogError::bad_package_line},
        {"a bare sign for the size", h + "1\np0 /p0 1 - 5\n", CatalogError::bad_package_line},
        {"a package name of 21 characters", h + "1\n" + package_line(std::string(21, 'n'), "/p0"),
         CatalogError::bad_package_line},
        {"a package path of 130 characters", h + "1\n" + package_line("p0", "/" + std::string(129, 'd')),
         CatalogError::bad_package_line},
        {"a size beyond 32 bits", h + "1\np0 /p0 1 2147483648\n", CatalogError::bad_package_line},
        {"selected below 32 bits", h + "1\np0 /p0 -2147483649 10\n", CatalogError::bad_package_line},
        {"at capacity, then a bad line", h + "15\n" + p + "p1 /p1 x 1\n", CatalogError::bad_package_line},
        // The file lines.
        {"a file line with a missing field", catalog(1, "0 0 5 5 1 0 0\n"), CatalogError::bad_file_line},
        {"a file line with its name on no line", catalog(1, "0 0 5 5 1 0 0\n\n"), CatalogError::bad_file_line},
        {"a word for a number", catalog(1, "0 0 five 5 1 0 0 a.txt\n"), CatalogError::bad_file_line},
        {"a bad line after good ones", catalog(1, lines(3) + "0 0 5 5 1 x 0 b\n"), CatalogError::bad_file_line},
        {"text after the last file line", catalog(1, lines(2) + "end\n"), CatalogError::bad_file_line},
        {"package -1", catalog(2, lines(1) + file_line(-1, "x")), CatalogError::bad_package_number, -1},
        {"package equal to the count", catalog(2, lines(1) + file_line(2, "x")), CatalogError::bad_package_number, 2},
        {"a file name of 128 characters", catalog(1, file_line(0, std::string(128, 'f'))), CatalogError::bad_file_line},
        {"an offset beyond 32 bits", catalog(1, "0 0 5 5 1 4294967296 0 a\n"), CatalogError::bad_file_line},
        {"a size below 32 bits", catalog(1, "0 0 -2147483649 5 1 0 0 a\n"), CatalogError::bad_file_line},
        {"a nul in a file name", catalog(1, file_line(0, std::string("a\0b", 3))), CatalogError::bad_file_line},
        // A line that does not read is refused before its package is judged.
        {"a bad name and a bad package", catalog(1, file_line(7, "../x")), CatalogError::bad_file_line},
        // 500 lines fill the table; the 501st is refused unread, so even a
        // line that would not read at all gets the capacity message.
        {"a 501st file line", catalog(1, lines(501)), CatalogError::too_many_files, 501, 500},
        {"a 501st line of rubbish", catalog(1, lines(500) + "rubbish\n"), CatalogError::too_many_files, 501, 500},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // read is the catalog_fixture helper; its result carries the problem, the loaded catalog
        // and the at_capacity flag.
        Read r = read(c.text);
        // ASSERT, so a catalog that wrongly loads stops the case before the empty optional is
        // dereferenced.
        ASSERT_TRUE(r.problem.has_value());
        // On a mismatch, shown prints the code together with its numbers.
        EXPECT_EQ(r.problem->code, c.code) << shown(r.problem);
        EXPECT_EQ(r.problem->number, c.number);
        EXPECT_EQ(r.problem->capacity, c.capacity);
    }
}

// File names come from the kit: none may be written outside its package's
// directory, whichever separator it uses.
TEST(CatalogRefusals, FileNamesThatLeaveThePackageDirectory) {
    const std::vector<std::string> refused = {
        "/etc/passwd", "\\autoexec.bat", "..", "../x", "..\\x", "a/../../x", "a\\..\\..\\x",
        "a/b/../../../x", "./../x", "a/..\\../x",
    };
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        Read r = read(catalog(1, file_line(0, name)));
        ASSERT_TRUE(r.problem.has_value());
        EXPECT_EQ(r.problem->code, CatalogError::bad_file_line) << shown(r.problem);
    }
    // Accepted names keep every .. step within the package: "a/../b" and "a/.." come back to the
    // top. Dots that are not a whole component, as in "x..y" or "...", are plain names.
    const std::vector<std::string> accepted = {
        "a.txt", "a/b.txt", "a\\b.txt", "a/../b", "./x", "a/./b/../c", "a//b", "x..y", "...", "a/..",
    };
    for (const std::string& name : accepted) {
        SCOPED_TRACE(name);
        Read r = read(catalog(1, file_line(0, name)));
        EXPECT_FALSE(r.problem.has_value()) << shown(r.problem);
        ASSERT_EQ(r.catalog.file_count, 1);
        // The name is stored exactly as written; "a//b" and "./x" are not normalised.
        EXPECT_EQ(r.catalog.files[0].name, name);
    }
}

// --- What loads ----------------------------------------------------------------

TEST(CatalogLoad, FieldsLandInTheirRecords) {
    // Package fields are name, path, selected and size. File fields are package, compressed,
    // output size, stored size, disk, offset, spare and name. The last line puts the 32-bit
    // extremes in the size and disk fields.
    Read r = read(header() + "2\n" + "base /usr/base 0 123456\n" + "docs \\doc\\ -1 7\n" +
                  "1 1 2000 900 2 4096 99 sub/readme.txt\n" + "0 0 -5 2147483647 -2147483648 0 0 a\n");
    ASSERT_FALSE(r.problem.has_value()) << shown(r.problem);
    // Two packages are below the limit of 15, so no capacity warning is raised.
    EXPECT_FALSE(r.at_capacity);
    const Catalog& c = r.catalog;
    ASSERT_EQ(c.package_count, 2);
    ASSERT_EQ(c.packages.size(), 2u);
    EXPECT_EQ(c.packages[0].name, "base");
    EXPECT_EQ(c.packages[0].path, "/usr/base/");
    EXPECT_EQ(c.packages[0].selected, 0);  // the third field
    EXPECT_EQ(c.packages[0].size, 123456);  // the fourth
    // The "/" goes on even after a separator already there.
    EXPECT_EQ(c.packages[1].path, "\\doc\\/");
    EXPECT_EQ(c.packages[1].selected, -1);
    ASSERT_EQ(c.file_count, 2);
    const FileRecord& f = c.files[0];
    EXPECT_EQ(f.package, 1);
    EXPECT_EQ(f.compressed, 1);
    EXPECT_EQ(f.output_size, 2000);
    EXPECT_EQ(f.stored_size, 900);
    EXPECT_EQ(f.disk, 2);
    EXPECT_EQ(f.offset, 4096);
    EXPECT_EQ(f.spare, 99);
    EXPECT_EQ(f.name, "sub/readme.txt");
    EXPECT_EQ(c.files[1].output_size, -5);
    EXPECT_EQ(c.files[1].stored_size, 2147483647);
    // Written as -2147483647 - 1 because 2147483648 does not fit in an int, so the literal
    // -2147483648 would be a negated wider type.
    EXPECT_EQ(c.files[1].disk, -2147483647 - 1);
    // The file table closes the catalog.
    EXPECT_EQ(c.stream, nullptr);
}

TEST(CatalogLoad, PathEndingInSlashGetsAnotherOne) {
    // The slash is appended without checking what the path already ends with, so "dir/" becomes
    // "dir//".
    Read r = read(header() + "1\np0 dir/ 1 1\n");
    ASSERT_FALSE(r.problem.has_value());
    EXPECT_EQ(r.catalog.packages[0].path, "dir//");
}

TEST(CatalogLoad, FieldsAtTheirLimitsLoad) {
    // Each field is at its widest accepted length; one character more (21, 130, 128) is refused in
    // the refusal tests.
    const std::string name(20, 'n'), path(129, 'p'), file(127, 'f');
    Read r = read(header() + "1\n" + package_line(name, path) + file_line(0, file));
    ASSERT_FALSE(r.problem.has_value()) << shown(r.problem);
    EXPECT_EQ(r.catalog.packages[0].name, name);
    EXPECT_EQ(r.catalog.packages[0].path, path + "/");
    EXPECT_EQ(r.catalog.files[0].name, file);
}

TEST(CatalogLoad, FifteenPackagesLoadWithTheWarning) {
    // Package numbers run from 0 to count - 1, so 14 is the last valid one. Exactly 15 packages
    // loads but sets at_capacity, while 14 does not.
    Read r = read(catalog(15, file_line(14, "last")));
    ASSERT_FALSE(r.problem.has_value());
    EXPECT_TRUE(r.at_capacity);
    EXPECT_EQ(r.catalog.package_count, 15);
    EXPECT_EQ(r.catalog.files[0].package, 14);
    EXPECT_FALSE(read(catalog(14)).at_capacity);
}

TEST(CatalogLoad, FiveHundredFileLinesFillTheTable) {
    Read r = read(catalog(1, lines(500)));
    ASSERT_FALSE(r.problem.has_value());
    EXPECT_EQ(r.catalog.file_count, 500);
    EXPECT_EQ(r.catalog.files.back().name, "f499");
}

// The line structure is a convention of the writer: fields are only white
// space apart, a number may run straight into the text that follows, and
// the file table ends where only white space is left.
struct LayoutCase {
    const char* name;
    std::string text;
    // The number of file records the layout must still yield.
    int files;
};

TEST(CatalogLoad, LayoutsThatReadTheSame) {
    const std::string h = header();
    // Fields are read as whitespace-separated tokens, so "1p0" reads as the count 1 followed by
    // the name p0, and one package line may be spread over several lines.
    const LayoutCase cases[] = {
        {"no file lines", catalog(1), 0},
        {"no file lines, no final line end", h + "1\np0 /p0 1 1", 0},
        {"blank lines after the last file line", catalog(1, lines(2) + "\n\n \t \n\n"), 2},
        {"no line end after the last file line", catalog(1, "0 0 5 5 1 0 0 a"), 1},
        {"a package line split over lines", h + "1\np0\n/p0\n1\n\n1024\n" + lines(1), 1},
        {"a count running into the name", h + "1p0 /p0 1 1\n" + lines(1), 1},
        {"tabs and several blanks", h + "1\n\tp0 \t /p0  1\t1\n" + "0\t0 5 5 1 0 0\t\ta\n", 1},
        {"ctrl-z after the last line", catalog(1, lines(2)) + "\x1A" "rubbish\n", 2},
        {"ctrl-z ending the last name", catalog(1, lines(1) + "0 0 5 5 1 0 0 last\x1A" "more"), 2},
        {"crlf throughout", to_crlf(catalog(2, lines(3, 1))), 3},
        {"crlf and ctrl-z", to_crlf(catalog(2, lines(3, 1))) + "\x1A", 3},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Read r = read(c.text);
        ASSERT_FALSE(r.problem.has_value()) << shown(r.problem);
        EXPECT_EQ(r.catalog.file_count, c.files);
        // Every layout must still give the first package the path /p0/, so split or run-together
        // lines parse into the same fields.
        EXPECT_EQ(r.catalog.packages[0].path, "/p0/");
        // The catalog is closed whether the table ends at blank lines, at ctrl-z or with no final
        // line end.
        EXPECT_EQ(r.catalog.stream, nullptr);
    }
}

TEST(CatalogLoad, CrlfCatalogReadsLikeTheLfOne) {
    // lines(4, 2) puts four files in package 2, and the last line adds a name using a backslash.
    const std::string lf = catalog(3, lines(4, 2) + file_line(0, "dir\\x.dat", 77, 12));
    // z adds ctrl-z, a CRLF and junk after the CRLF copy; ctrl-z ends the reading, so nothing
    // after it may add a file.
    Read a = read(lf), b = read(to_crlf(lf)), z = read(to_crlf(lf) + "\x1A\r\njunk");
    for (const Read* r : {&b, &z}) {
        ASSERT_FALSE(r->problem.has_value());
        EXPECT_EQ(r->catalog.header.type, a.catalog.header.type);
        EXPECT_EQ(r->catalog.header.licensee, a.catalog.header.licensee);
        EXPECT_EQ(r->catalog.header.kit, a.catalog.header.kit);
        EXPECT_EQ(r->catalog.header.volume_prefix, a.catalog.header.volume_prefix);
        ASSERT_EQ(r->catalog.file_count, a.catalog.file_count);
        // Paths are compared so that a CR left over from a line end would show up in them.
        for (int i = 0; i < a.catalog.package_count; ++i)
            EXPECT_EQ(r->catalog.packages[i].path, a.catalog.packages[i].path);
        for (int i = 0; i < a.catalog.file_count; ++i) {
            EXPECT_EQ(r->catalog.files[i].name, a.catalog.files[i].name);
            // Offsets are compared as well, since a stray CR could shift or spoil a number as
            // easily as a name.
            EXPECT_EQ(r->catalog.files[i].offset, a.catalog.files[i].offset);
        }
    }
}

TEST(CatalogOpen, LowerCaseTwinIsOpenedAndTheNameKept) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "catalog.dat", catalog(1));
    Catalog c;
    c.catalog_name = dir / "CATALOG.DAT";
    // The search finds a file whose name differs only in case from the one asked for.
    ASSERT_TRUE(open_catalog(c));
    // catalog_name keeps the spelling that was asked for, not the spelling found on disk.
    EXPECT_EQ(c.catalog_name, dir / "CATALOG.DAT");
    parse_catalog_header(c);
    // "VOL" here proves the lower-case file was actually read.
    EXPECT_EQ(c.header.volume_prefix, "VOL");
}

TEST(CatalogOpen, TwoTwinsOrNoneDoNotOpen) {
    testing_support::TempDir dir;
    Catalog c;
    c.catalog_name = dir / "CATALOG.DAT";
    // With no file under any case, the open fails.
    EXPECT_FALSE(open_catalog(c));
    testing_support::write_file(dir / "catalog.dat", catalog(1));
    testing_support::write_file(dir / "Catalog.Dat", catalog(1));
    // Two names differing only in case are refused too, rather than one of them being chosen.
    EXPECT_FALSE(open_catalog(c));
}

}  // namespace
