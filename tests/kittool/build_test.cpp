// `kittool build` end to end: the real program builds kits from
// descriptions, and each kit is read back the way the installer reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kit/lzw.h"
#include "kit/memsink.h"
#include "kittool/build/names.h"

namespace fs = std::filesystem;

namespace {

// ---- small helpers of this test --------------------------------------------

struct Dir {
    // mkdtemp makes a folder of its own under the system temporary folder for each test. The
    // destructor removes it with an error code, so cleanup never throws.
    fs::path path;
    Dir() {
        std::string pattern = (fs::temp_directory_path() / "kittool-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Gives a plain string, the form the helpers below and the tool's arguments take.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void write_file(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, which the checks below then compare
// against.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct RunResult {
    // Left at -1 when the child did not exit normally, for instance when it was killed by a
    // signal.
    int status = -1;
    std::string out, err;
};

// Runs the kit tool in `cwd`, collecting its standard output and error.
RunResult run_kittool(const std::vector<std::string>& args, const fs::path& cwd) {
    // Output goes to two files in `cwd` instead of pipes, so a long build cannot block on a full
    // pipe. Both files are removed after reading, so they do not stay among the folder's files.
    const fs::path out_file = cwd / ".stdout";
    const fs::path err_file = cwd / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
        // The codes 126 and 127 mark a failure to set up or to start the program. They differ from
        // the tool's own 0, 1 and 2 that the tests expect.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (!freopen(out_file.c_str(), "w", stdout) || !freopen(err_file.c_str(), "w", stderr)) _exit(126);
        std::vector<char*> argv = {const_cast<char*>(KITTOOL_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    RunResult r;
    // A child killed by a signal reports -1, which matches no status a test expects.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_file.string());
    r.err = read_file(err_file.string());
    fs::remove(out_file);
    fs::remove(err_file);
    return r;
}

// ---- the catalog read back as the installer reads it -----------------------

struct ReadPackage {
    // The path is read without its separator; parse_catalog adds the trailing "/".
    std::string name, path;
    long selected = 0, size = 0;
};
struct ReadFile {
    // The seven numbers of a file line, in the order the catalog writes them, followed by the
    // file's name.
    long package = 0, compressed = 0, output_size = 0, stored_size = 0, disk = 0, offset = 0, spare = 0;
    std::string name;
};
struct ReadCatalog {
    std::string type, licensee, kit, volume_prefix;
    long number = 0;
    std::vector<ReadPackage> packages;
    std::vector<ReadFile> files;
};

// DOS text: CR before LF dropped, Ctrl-Z ends the text; then the fixed-width
// header rule and white-space separated fields.
ReadCatalog parse_catalog(const std::string& raw) {
    std::string text;
    // Ctrl-Z ends the text. A CR is dropped only when an LF follows it, so the LF and CRLF
    // catalogs parse to the same text.
    for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1a'; ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    std::size_t at = 0;
    // Reads up to `width` characters, stopping early after a newline, then steps over one more
    // character, the line end of a padded line. For "Demo kit" padded to 20, it reads those 20
    // characters and skips the '\n' after them.
    auto fixed = [&](std::size_t width) {
        std::string field;
        while (field.size() < width && at < text.size()) {
            field += text[at++];
            if (field.back() == '\n') break;
        }
        if (at < text.size()) ++at;
        return field;
    };
    ReadCatalog c;
    c.type = fixed(20);
    c.licensee = fixed(40);
    std::istringstream rest(text.substr(at));
    // The number line is free-form. std::ws eats its line end, and tellg() gives how many
    // characters were consumed, which moves `at` to the kit line.
    rest >> c.number >> std::ws;
    at += static_cast<std::size_t>(rest.tellg());
    c.kit = fixed(40);
    c.volume_prefix = fixed(20);
    // The prefix field is padded with blanks to 20, so the name ends at the first blank.
    c.volume_prefix = c.volume_prefix.substr(0, c.volume_prefix.find(' '));
    std::istringstream in(text.substr(at));
    long count = 0;
    in >> count;
    for (long p = 0; p < count; ++p) {
        ReadPackage pkg;
        in >> pkg.name >> pkg.path >> pkg.selected >> pkg.size;
        // The catalog holds a package path without its trailing separator (see the "/docs/" check
        // below), so one is added for comparison.
        pkg.path += "/";
        c.packages.push_back(pkg);
    }
    ReadFile f;
    // Reading stops at the first line that does not parse. The eof check then tells the real end
    // of the text from a malformed or extra line.
    while (in >> f.package >> f.compressed >> f.output_size >> f.stored_size >> f.disk >> f.offset >> f.spare >>
           f.name) {
        c.files.push_back(f);
    }
    EXPECT_TRUE(in.eof()) << "text after the last file line";
    return c;
}

// The stored bytes of a file, following them across volume ends.
std::string stored_bytes(const fs::path& kit, const ReadCatalog& c, const ReadFile& f) {
    std::string bytes;
    long disk = f.disk;
    long offset = f.offset;
    // Takes bytes from each volume, starting at the offset and running to the volume's end, then
    // continues at offset 0 of the next. With 1000-byte volumes, a 300-byte file at disk 1, offset
    // 900 takes 100 bytes from volume 1 and 200 from volume 2.
    while (static_cast<long>(bytes.size()) < f.stored_size) {
        const fs::path volume = kit / (c.volume_prefix + std::to_string(disk) + ".DAT");
        // A missing volume fails the test and ends the loop. Without the break, the loop would
        // look for further volume numbers forever.
        if (!fs::exists(volume)) {
            ADD_FAILURE() << "missing volume " << volume;
            break;
        }
        const std::string all = read_file(volume.string());
        // An offset at or past the volume's end adds nothing. This is the case of a file that
        // starts exactly at the end of a full volume.
        if (offset < static_cast<long>(all.size())) {
            bytes += all.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(f.stored_size) - bytes.size());
        }
        ++disk;
        offset = 0;
    }
    return bytes;
}

std::string installed_bytes(const fs::path& kit, const ReadCatalog& c, const ReadFile& f) {
    const std::string stored = stored_bytes(kit, c, f);
    if (!f.compressed) return stored;
    MemorySink sink;
    LzwExpander expander;
    // Prepares the expander before any data. The stored bytes are then fed in 16384-byte pieces,
    // so the expander must carry its state across piece edges.
    expander.lzexpbfi();
    for (std::size_t at = 0; at < stored.size(); at += 16384) {
        expander.lzexpbf(sink, reinterpret_cast<const std::uint8_t*>(stored.data() + at), std::min<std::size_t>(16384, stored.size() - at));
    }
    return sink.take();
}

// Seeded, so a seed always gives the same bytes, and two builds of the same sources can be
// compared. Random bytes are what the tool's automatic mode stores plain.
std::string random_bytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& ch : s) ch = static_cast<char>(rng());
    return s;
}

// Repetitive CRLF lines that compress well. Automatic mode stores these compressed.
std::string text_bytes(std::size_t lines) {
    std::string s;
    for (std::size_t i = 0; i < lines; ++i) s += "line " + std::to_string(i) + " of a text file\r\n";
    return s;
}

// The description is UTF-8; the catalog gets the kit line in code page 850.
const char kHeader[] =
    "type Demo kit\n"
    "licensee Licensed to Someone\n"
    "kit Demo kit 1.0 fran\u00e7ais\n"
    "prefix DEMO\n";

// Each test gets a fresh folder. `sources` keeps every source's bytes, so read_back can compare
// installed bytes without reading the sources again.
class KitBuild : public ::testing::Test {
protected:
    Dir dir;
    std::map<std::string, std::string> sources;  // source path (relative to dir) -> bytes

    void source(const std::string& name, const std::string& bytes) {
        sources[name] = bytes;
        write_file(dir / name, bytes);
    }
    // Each build rewrites kit.txt in the test folder and runs "build OPTIONS kit.txt" there.
    // Relative paths in the description and in -o therefore resolve against that folder.
    RunResult build(const std::string& description, std::vector<std::string> options = {}) {
        write_file(dir / "kit.txt", description);
        options.insert(options.begin(), "build");
        options.push_back("kit.txt");
        return run_kittool(options, dir.path);
    }
    // Reads the kit in `out` back and checks each file against its source.
    ReadCatalog read_back(const std::string& out, const std::vector<std::pair<std::string, std::string>>& expected) {
        // The catalog's file lines must match `expected` in count and in order. Each pair gives
        // the catalog name and the key of its source in `sources`.
        const ReadCatalog c = parse_catalog(read_file(dir / (out + "/CATALOG.DAT")));
        EXPECT_EQ(c.files.size(), expected.size());
        for (std::size_t i = 0; i < std::min(c.files.size(), expected.size()); ++i) {
            const ReadFile& f = c.files[i];
            EXPECT_EQ(f.name, expected[i].first);
            // at() throws for a source never registered through source(). A mistyped expectation
            // therefore fails loudly instead of comparing against empty bytes.
            const std::string& want = sources.at(expected[i].second);
            EXPECT_EQ(f.output_size, static_cast<long>(want.size())) << f.name;
            EXPECT_TRUE(installed_bytes(dir.path / out, c, f) == want) << f.name;
            // The spare field is always written as 0.
            EXPECT_EQ(f.spare, 0);
        }
        return c;
    }
};

TEST_F(KitBuild, KitReadsBackAcrossVolumes) {
    source("src/base/z-last.txt", text_bytes(300));
    source("src/base/a-first.bin", random_bytes(2500, 1));
    source("src/base/sub/deep/empty.dat", "");
    source("src/base/m.txt", text_bytes(10));
    source("src/docs/readme.txt", "read me\n");
    const std::string description = std::string(kHeader) +
                                    "# packages\n"
                                    "package BASE /app/base yes\n"
                                    "tree src/base\n"
                                    "\n"
                                    "package DOCS /docs/ no\n"
                                    "file src/docs/readme.txt\n"
                                    "file src/base/m.txt notes\\m.txt\n";
    // The kit is built twice: once with the default CRLF line ends, and once with --lf.
    for (const char* line_end : {"crlf", "lf"}) {
        const std::string out = std::string("out-") + line_end;
        std::vector<std::string> options = {"-o", out, "--volume-size", "1000"};
        if (std::string(line_end) == "lf") options.push_back("--lf");
        const RunResult r = build(description, options);
        ASSERT_EQ(r.status, 0) << r.err;

        const std::string raw = read_file(dir / (out + "/CATALOG.DAT"));
        const std::string eol = std::string(line_end) == "lf" ? "\n" : "\r\n";
        // The fixed-width header lines, padded with blanks to their widths.
        EXPECT_EQ(raw.substr(0, 20 + eol.size()), "Demo kit            " + eol);
        // Files found by the tree come in name order, subfolders included. DOCS files follow in
        // the order the description names them. The backslash in "notes\m.txt" is kept as written.
        const ReadCatalog c = read_back(out, {{"a-first.bin", "src/base/a-first.bin"},
                                               {"m.txt", "src/base/m.txt"},
                                               {"sub/deep/empty.dat", "src/base/sub/deep/empty.dat"},
                                               {"z-last.txt", "src/base/z-last.txt"},
                                               {"readme.txt", "src/docs/readme.txt"},
                                               {"notes\\m.txt", "src/base/m.txt"}});
        EXPECT_EQ(c.type, "Demo kit            ");
        EXPECT_EQ(c.licensee, "Licensed to Someone                     ");
        // In code page 850 each character takes one byte, so the 21-character kit text is 21 bytes
        // and gets 19 blanks of padding to reach 40.
        const std::string kit_text = "Demo kit 1.0 fran\x87" "ais";
        EXPECT_EQ(c.kit, kit_text + std::string(40 - kit_text.size(), ' '));
        EXPECT_EQ(c.volume_prefix, "DEMO");
        ASSERT_EQ(c.packages.size(), 2u);
        EXPECT_EQ(c.packages[0].name, "BASE");
        EXPECT_EQ(c.packages[0].path, "/app/base/");
        EXPECT_EQ(c.packages[0].selected, 1);
        EXPECT_EQ(c.packages[1].path, "/docs/");  // written without its trailing separator
        EXPECT_EQ(c.packages[1].selected, 0);
        // Package 0 is BASE. Its size on its catalog line is the sum of the plain (output) sizes
        // of its files, not of their stored sizes.
        long base_size = 0;
        for (const ReadFile& f : c.files) {
            if (f.package == 0) base_size += f.output_size;
        }
        EXPECT_EQ(c.packages[0].size, base_size);
        ASSERT_EQ(c.files.size(), 6u);
        EXPECT_EQ(c.files[0].compressed, 0) << "random bytes are stored plain";
        EXPECT_EQ(c.files[3].compressed, 1) << "text is stored compressed";
        EXPECT_LT(c.files[3].stored_size, c.files[3].output_size);
        // Full volumes of exactly the volume size, the last one shorter, all named.
        // The number line holds the count of volumes: the one with the last byte.
        const ReadFile& last = c.files.back();
        // The index of the last stored byte, divided by the volume size, plus one. If the last
        // file sits at disk 3, offset 200, with 500 stored bytes, the last byte is at 2000+200+499
        // = 2699, which gives volume 3.
        EXPECT_EQ(c.number, ((last.disk - 1) * 1000 + last.offset + last.stored_size - 1) / 1000 + 1);
        for (long d = 1; d < c.number; ++d) EXPECT_EQ(fs::file_size(dir / (out + "/DEMO" + std::to_string(d) + ".DAT")), 1000u);
        EXPECT_FALSE(fs::exists(dir / (out + "/DEMO" + std::to_string(c.number + 1) + ".DAT")));
        // Files start where the previous one ended.
        for (std::size_t i = 1; i < c.files.size(); ++i) {
            const ReadFile& a = c.files[i - 1];
            const ReadFile& b = c.files[i];
            // The absolute position, (disk-1)*1000+offset, of each file is the end of the one
            // before it, so no gaps and no overlaps.
            EXPECT_EQ((b.disk - 1) * 1000 + b.offset, (a.disk - 1) * 1000 + a.offset + a.stored_size);
            if (b.stored_size > 0) {
                // A file with bytes starts inside a volume. An empty file may sit at offset 1000,
                // the end of a full volume.
                EXPECT_LT(b.offset, 1000);
            }
        }
    }
}

// Two builds of the same description into different folders must give identical bytes, byte for
// byte. The check requires the catalog and three volumes of 2048 to exist.
TEST_F(KitBuild, SameInputSameBytes) {
    source("src/b.txt", text_bytes(400));
    source("src/a/x.bin", random_bytes(3000, 2));
    source("src/c", "");
    const std::string description = std::string(kHeader) + "package P /p yes\ntree src\n";
    ASSERT_EQ(build(description, {"-o", "one", "--volume-size=2048"}).status, 0);
    ASSERT_EQ(build(description, {"-o", "two", "--volume-size=2048"}).status, 0);
    const std::vector<std::string> names = {"CATALOG.DAT", "DEMO1.DAT", "DEMO2.DAT", "DEMO3.DAT"};
    for (const std::string& name : names) {
        ASSERT_TRUE(fs::exists(dir / ("one/" + name))) << name;
        EXPECT_TRUE(read_file(dir / ("one/" + name)) == read_file(dir / ("two/" + name))) << name;
    }
}

TEST_F(KitBuild, StoreModesAndDefaultVolumeSize) {
    // Random bytes 100 more than a 1.44M diskette holds, so the kit cannot fit one default volume
    // and DEMO2.DAT must exist.
    source("big.bin", random_bytes(1457664 + 100, 3));
    source("text.txt", text_bytes(50));
    source("empty", "");
    const std::string description = std::string(kHeader) +
                                     "package P /p yes\nfile big.bin\nfile text.txt\nfile empty\n";
    struct Case {
        std::vector<std::string> options;
        std::vector<long> compressed;
    };
    const std::vector<Case> cases = {
        {{"-o", "auto"}, {0, 1, 0}},
        {{"-o", "store", "--store"}, {0, 0, 0}},
        {{"-o", "compress", "--compress"}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        const RunResult r = build(description, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        const ReadCatalog cat = read_back(c.options[1], {{"big.bin", "big.bin"}, {"text.txt", "text.txt"}, {"empty", "empty"}});
        for (std::size_t i = 0; i < cat.files.size(); ++i) EXPECT_EQ(cat.files[i].compressed, c.compressed[i]) << c.options[1];
        // The default is a 1.44 MB diskette: disk 1, in its 512-byte
        // clusters, holds volume 1 with the catalog and the manifest.
        auto clusters = [&](const char* name) {
            // Rounds a file's size up to whole 512-byte clusters: 1000 bytes take 1024.
            return (fs::file_size(dir / (c.options[1] + "/" + name)) + 511) / 512 * 512;
        };
        EXPECT_LE(clusters("DEMO1.DAT") + clusters("CATALOG.DAT") + clusters("SHA256.SUM"), 1457664u) << c.options[1];
        // Volume 1 comes within 4096 bytes of the diskette's capacity, so it leaves room for the
        // catalog and manifest but no more than that.
        EXPECT_GT(fs::file_size(dir / (c.options[1] + "/DEMO1.DAT")), 1457664u - 4096) << c.options[1];
        EXPECT_TRUE(fs::exists(dir / (c.options[1] + "/DEMO2.DAT")));
    }
}

TEST_F(KitBuild, Refusals) {
    source("a.txt", "a");
    source("b.txt", "b");
    source("tree/ok\u20ac.txt", "c");
    struct Case {
        const char* what;
        std::string body;           // after the header
        std::string expected_error;
    };
    // Sixteen packages, one over the limit of 15. The accepted-limits test below builds 15.
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += "package P" + std::to_string(i) + " /p" + std::to_string(i) + " yes\n";
    std::string many_files = "package P /p yes\n";
    // 501 file lines of the same source under different names, one over the limit of 500.
    for (int i = 0; i < 501; ++i) many_files += "file a.txt f" + std::to_string(i) + "\n";
    // With the slash, 100 characters. Then "/" and 27 more characters make a path of 128, one over
    // 127. The accepted case uses 26 and makes exactly 127.
    const std::string long_dir = "/" + std::string(99, 'd');
    // Positions in the messages count lines from the header's four lines, so the first package
    // line is 5. Columns count characters and point at the offending one. In "package été /été’",
    // the ’ is the 17th character, though it lies further in by bytes.
    const std::vector<Case> cases = {
        {"16 packages", sixteen, "more than 15 packages"},
        {"501 files", many_files, "more than 500 files"},
        {"package name of 21", "package " + std::string(21, 'N') + " /p yes\n", "package name has 21 characters"},
        {"package path of 130", "package P " + std::string(130, 'p') + " yes\n", "package path has 130 characters"},
        {"file name of 128", "package P /p yes\nfile a.txt " + std::string(128, 'f') + "\n", "file name has 128"},
        {"absolute name", "package P /p yes\nfile a.txt /etc/passwd\n", "absolute"},
        {"backslash absolute", "package P /p yes\nfile a.txt \\x\n", "absolute"},
        {"drive name", "package P /p yes\nfile a.txt C:x\n", "drive"},
        {"climbing out", "package P /p yes\nfile a.txt ../x\n", "climbs out"},
        {"climbing out deeper", "package P /p yes\nfile a.txt a/../b/../../x\n", "climbs out"},
        {"a directory name", "package P /p yes\nfile a.txt a/..\n", "names a directory"},
        {"doubled separator", "package P /p yes\nfile a.txt a//b\n", "empty part"},
        {"control character", "package P /p yes\nfile a.txt a\x1a" "b\n", "control character"},
        {"path over 127", "package P " + long_dir + " yes\nfile a.txt " + std::string(27, 'f') + "\n",
         "has 128 characters, at most 127"},
        {"same name twice", "package P /p yes\nfile a.txt x\nfile b.txt x\n", "twice"},
        {"missing source", "package P /p yes\nfile nothere.txt\n", "nothere.txt"},
        {"no package", "", "no package"},
        {"file before a package", "file a.txt\n", "before the first \"package\""},
        {"bad selected", "package P /p maybe\n", "yes|no"},
        {"unknown keyword", "pakage P p yes\n", "unknown keyword"},
        {"relative package path", "package P p yes\n", "kit.txt:5: package path must begin with / or \\: p"},
        {"drive in the package path", "package P c:\\p yes\n", "must begin with / or \\"},
        {"file name without a code page 850 form", "package P /p yes\nfile a.txt 5\u20ac.txt\n",
         "kit.txt:6:13: file name 5\u20ac.txt has U+20AC (\u20ac), which code page 850 (the installer's character "
         "set) does not have"},
        {"a default file name without a code page 850 form", "package P /p yes\nfile  a\u20ac\n",
         "kit.txt:6:8: file name a\u20ac has U+20AC (\u20ac)"},
        {"package name not UTF-8", "package caf\x82 /p yes\n",
         "kit.txt:5:12: package name has the byte 0x82, which is not UTF-8"},
        {"package path without a code page 850 form", "package P /\u0141odz yes\n",
         "kit.txt:5:12: package path /\u0141odz has U+0141 (\u0141)"},
        {"a name a tree finds, by its line", "package P /p yes\ntree tree\n",
         "kit.txt:6: file name ok\u20ac.txt has U+20AC (\u20ac)"},
        {"columns count characters", "package \u00e9t\u00e9 /\u00e9t\u00e9\u2019 yes\n",
         "kit.txt:5:17: package path /\u00e9t\u00e9\u2019 has U+2019 (\u2019)"},
    };
    for (const Case& c : cases) {
        const RunResult r = build(std::string(kHeader) + c.body, {"-o", "out"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.expected_error), std::string::npos) << c.what << ": " << r.err;
        // A refused description writes nothing: neither the catalog nor a first volume exists
        // afterwards.
        EXPECT_FALSE(fs::exists(dir / "out/CATALOG.DAT")) << c.what;
        EXPECT_FALSE(fs::exists(dir / "out/DEMO1.DAT")) << c.what;
    }
    // Header lines.
    const std::vector<Case> headers = {
        {"type of 21", "type " + std::string(21, 't') + "\nlicensee l\nkit k\nprefix P\n", "type has 21"},
        {"licensee of 41", "type t\nlicensee " + std::string(41, 'l') + "\nkit k\nprefix P\n", "licensee has 41"},
        {"kit of 41", "type t\nlicensee l\nkit " + std::string(41, 'k') + "\nprefix P\n", "kit has 41"},
        {"empty kit", "type t\nlicensee l\nkit\nprefix P\n", "kit description is empty"},
        {"prefix of 21", "type t\nlicensee l\nkit k\nprefix " + std::string(21, 'P') + "\n", "prefix has 21"},
        {"prefix with a directory", "type t\nlicensee l\nkit k\nprefix sub/P\n", "plain name"},
        {"no prefix", "type t\nlicensee l\nkit k\n", "no \"prefix\" line"},
        {"Ctrl-Z in the licensee", "type t\nlicensee a\x1a" "b\nkit k\nprefix P\n", "control character"},
        {"type of 21 characters in 22 bytes", "type \u00e9" + std::string(20, 't') + "\nlicensee l\nkit k\nprefix P\n",
         "type has 21"},
        {"licensee without a code page 850 form", "type t\nlicensee \u4e2d\nkit k\nprefix P\n",
         "kit.txt:2:10: licensee \u4e2d has U+4E2D (\u4e2d)"},
        {"prefix not ASCII", "type t\nlicensee l\nkit k\nprefix D\u00c9MO\n", "volume prefix must be ASCII"},
    };
    for (const Case& c : headers) {
        // Each header case is followed by a valid package and file, so the header is the only
        // thing at fault.
        const RunResult r = build(c.body + "package P /p yes\nfile a.txt\n", {"-o", "out"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.expected_error), std::string::npos) << c.what << ": " << r.err;
    }
}

// Both files are sparse, so they take no disk room. 2147483648 is one over the signed 32-bit
// limit. The two files of 1100000000 are each under it, but their package total of 2200000000 is
// not.
TEST_F(KitBuild, RefusesFilesAndPackagesOverSignedSizes) {
    // Sparse files: refused on their size, before a byte is read.
    const std::string base = std::string(kHeader) + "package P /p yes\n";
    write_file(dir / "huge", "");
    fs::resize_file(dir / "huge", 2147483648ull);
    RunResult r = build(base + "file huge\n", {"-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("has 2147483648 bytes, at most 2147483647"), std::string::npos) << r.err;
    write_file(dir / "half", "");
    fs::resize_file(dir / "half", 1100000000ull);
    r = build(base + "file half h1\nfile half h2\n", {"-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("package P has more than 2147483647 bytes"), std::string::npos) << r.err;
    // A size refusal also leaves no catalog behind.
    EXPECT_FALSE(fs::exists(dir / "out/CATALOG.DAT"));
}

TEST_F(KitBuild, LimitsThatAreStillAccepted) {
    source("a.txt", "abc");
    std::string fifteen;
    for (int i = 0; i < 15; ++i) fifteen += "package P" + std::to_string(i) + " /p" + std::to_string(i) + " no\n";
    std::string five_hundred = "package P /p yes\n";
    for (int i = 0; i < 500; ++i) five_hundred += "file a.txt f" + std::to_string(i) + "\n";
    const std::string long_dir = "/" + std::string(99, 'd');
    // Each body sits exactly at a limit: 15 packages, 500 files, a 20-character name with a
    // 129-character path, and a 124-character name that with "/p/" makes 127. Also a path of
    // exactly 127, and a name whose ".." stays inside the package.
    const std::vector<std::string> bodies = {
        fifteen + "file a.txt\n",
        five_hundred,
        "package " + std::string(20, 'N') + " /" + std::string(128, 'p') + " yes\n",
        "package P /p yes\nfile a.txt " + std::string(127 - 3, 'f') + "\n",
        "package P " + long_dir + " yes\nfile a.txt " + std::string(26, 'f') + "\n",
        "package P /p yes\nfile a.txt a/../b/./c\n",
    };
    for (const std::string& body : bodies) {
        const RunResult r = build(std::string(kHeader) + body, {"-o", "out"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // A path of 127 leaves no room for the destination drive: built, with a warning.
    const RunResult r = build(std::string(kHeader) + "package P " + long_dir + " yes\nfile a.txt " + std::string(26, 'f') + "\n",
                        {"-o", "out"});
    EXPECT_NE(r.out.find("longest path in the kit: 127 characters"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("warning"), std::string::npos);
}

// Help exits 0. Each usage mistake exits 2 and writes something to standard error: no command, an
// unknown command, no description, a zero volume size, two store modes, or an unknown option.
TEST_F(KitBuild, HelpAndUsage) {
    RunResult r = run_kittool({"--help"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("build"), std::string::npos);
    r = run_kittool({"build", "--help"}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: kittool build"), std::string::npos);
    EXPECT_NE(r.out.find("package NAME PATH yes|no"), std::string::npos);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"frobnicate"}, {"build"}, {"build", "--volume-size", "0", "k"}, {"build", "--store", "--compress", "k"},
             {"build", "--bogus", "k"}}) {
        r = run_kittool(args, dir.path);
        EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args[0]);
        EXPECT_FALSE(r.err.empty());
    }
}

// Every file below `root` (folders end with "/"), with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            all[name + "/"] = "";
        } else {
            all[name] = read_file(entry.path().string());
        }
    }
    return all;
}

// Sorted, so the lists compare independent of the order the folder returns its entries in.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// 5000 random bytes stored in 1000-byte volumes make five volumes. The rebuild at 2048 makes
// three, the last holding 5000-4096 = 904 bytes.
TEST_F(KitBuild, RebuildReplacesThePreviousKitWhole) {
    source("a.bin", random_bytes(5000, 4));
    const std::string description = std::string(kHeader) + "package P /p yes\nfile a.bin\n";
    ASSERT_EQ(build(description, {"-o", "out", "--volume-size", "1000"}).status, 0);
    ASSERT_EQ(names_in(dir.path / "out"), (std::vector<std::string>{"CATALOG.DAT", "DEMO1.DAT", "DEMO2.DAT", "DEMO3.DAT",
                                                                     "DEMO4.DAT", "DEMO5.DAT", "SHA256.SUM"}));
    // What else a previous kit of the prefix may have had: a checksum
    // manifest in another case, a volume named in another case (the
    // installer would find it too), the folder of a build that was
    // interrupted.
    write_file(dir / "out/sha256.sum", "old sums\n");
    write_file(dir / "out/demo9.dat", "old volume");
    // A half-written build folder counts as the previous kit's, so it does not block the rebuild.
    // It is gone afterwards, though the removal message does not name it.
    write_file(dir / "out/.kittool-build-AbC123/DEMO1.DAT", "half written");

    const RunResult r = build(description, {"-o", "out", "--volume-size", "2048"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path / "out"),
              (std::vector<std::string>{"CATALOG.DAT", "DEMO1.DAT", "DEMO2.DAT", "DEMO3.DAT", "SHA256.SUM"}));
    // The manifest names each file by its install path below the package path, after two blanks.
    EXPECT_NE(read_file(dir / "out/SHA256.SUM").find("  p/a.bin\n"), std::string::npos);
    const ReadCatalog c = read_back("out", {{"a.bin", "a.bin"}});
    EXPECT_EQ(c.number, 3);
    EXPECT_EQ(fs::file_size(dir / "out/DEMO3.DAT"), 5000u - 2 * 2048);
    // The four removed names are listed in byte order, so upper case comes before lower case.
    EXPECT_NE(r.out.find("replaced the previous kit; removed 4 files the new kit does not have: "
                         "DEMO4.DAT, DEMO5.DAT, demo9.dat and sha256.sum\n"),
              std::string::npos)
        << r.out;
}

TEST_F(KitBuild, RefusesAnOutputFolderWithOtherFiles) {
    source("a.bin", random_bytes(3000, 5));
    const std::string description = std::string(kHeader) + "package P /p yes\nfile a.bin\n";
    struct Case {
        const char* what;
        std::string file;     // put into the folder of a previous kit
        std::string named;    // in the message
    };
    const std::vector<Case> cases = {
        {"a file of the user's", "notes.txt", "out holds notes.txt, which is not part of a kit of prefix DEMO"},
        {"a volume of another prefix", "OTHER1.DAT", "OTHER1.DAT"},
        {"a volume without its number", "DEMO.DAT", "DEMO.DAT"},
        {"a hidden file", ".keep", ".keep"},
        {"a folder named like a volume", "DEMO7.DAT/x", "DEMO7.DAT"},
        {"a folder", "sub/x", "sub"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh kit, adds one foreign entry, and then expects the rebuild
        // to fail with the folder left exactly as it was.
        fs::remove_all(dir / "out");
        ASSERT_EQ(build(description, {"-o", "out", "--volume-size", "1000"}).status, 0);
        write_file(dir / ("out/" + c.file), "mine");
        const auto before = snapshot(dir.path / "out");
        const RunResult r = build(description, {"-o", "out", "--volume-size", "2000"});
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("choose an empty folder with -o, or remove it\n"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(snapshot(dir.path / "out"), before) << c.what << ": nothing written or removed";
    }
    // Several are named, a few at a time (the folder "sub" of the last case is one).
    for (const char* name : {"b", "c", "d", "e"}) write_file(dir / ("out/" + std::string(name)), "");
    // By now the folder holds five foreign names: b, c, d, e and the folder sub. The message names
    // three and counts the other 2.
    const RunResult r = build(description, {"-o", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("out holds b, c, d and 2 more, which are not part of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("or remove them\n"), std::string::npos) << r.err;
    // The description's own folder, the default output, is no place for a kit.
    const RunResult here = build(description, {});
    EXPECT_EQ(here.status, 1);
    EXPECT_EQ(here.err.rfind("kittool build: . holds ", 0), 0u) << here.err;
    EXPECT_FALSE(fs::exists(dir / "CATALOG.DAT"));
}

TEST_F(KitBuild, VolumeSizeAndCountLimits) {
    // 9999 volumes of 512 bytes hold 5119488; sparse sources cost no room.
    write_file(dir / "full", "");
    fs::resize_file(dir / "full", 9999 * 512);
    write_file(dir / "over", "");
    fs::resize_file(dir / "over", 9999 * 512 + 1);
    // 1500 random bytes, stored plain, fill two 512-byte volumes and part of a third.
    source("small", random_bytes(1500, 6));
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> options;
        int status;
        std::string message;  // in the error output, or the volumes written
    };
    const std::vector<Case> cases = {
        {"511 bytes", "small", {"--volume-size", "511"}, 2, "--volume-size needs a number of bytes from 512 to"},
        {"no bytes", "small", {"--volume-size=0"}, 2, "from 512"},
        {"512 bytes", "small", {"--volume-size", "512"}, 0, "3 volumes"},
        {"9999 volumes", "full", {"--volume-size", "512", "--store"}, 0, "9999 volumes"},
        {"10000 volumes", "over", {"--volume-size", "512", "--store"}, 1,
         "--volume-size 512 would make 10000 volumes of the 5119489 bytes of the kit's files, at most 9999 are allowed: "
         "give --volume-size 513 or more"},
        {"10000 volumes before compression", "over", {"--volume-size=512"}, 1,
         "would make 10000 volumes of the 5119489 bytes of the kit's files (counted before compression)"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "out");
        std::vector<std::string> options = c.options;
        // -o comes first, so each case's own options follow it.
        options.insert(options.begin(), {"-o", "out"});
        const RunResult r = build(std::string(kHeader) + "package P /p yes\nfile " + c.file + "\n", options);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
            // A refused build does not even create the output folder.
            EXPECT_FALSE(fs::exists(dir / "out")) << c.what << ": nothing written";
        } else {
            // The number in the summary names the last volume: "3 volumes" means DEMO3.DAT. The
            // sorted names end with SHA256.SUM and then that volume. DEMO9999.DAT still sorts
            // after DEMO999.DAT because '.' comes before '9'.
            EXPECT_NE(r.out.find(", " + c.message + "\n"), std::string::npos) << c.what << ": " << r.out;
            const std::string last = "DEMO" + c.message.substr(0, c.message.find(' ')) + ".DAT";
            const std::vector<std::string> names = names_in(dir.path / "out");
            EXPECT_EQ(names.back(), "SHA256.SUM") << c.what;
            EXPECT_EQ(names.end()[-2], last) << c.what;
            EXPECT_EQ(fs::file_size(dir / "out/DEMO1.DAT"), 512u) << c.what;
        }
    }
}

// A sparse file of zeros stored plain fills every volume but the last to its size. DEMO2.DAT gives
// that size free of the first volume's room for the catalog.
TEST_F(KitBuild, VolumeSizesWithSuffixesAndDisketteNames) {
    // Zeros stored plain: a volume past the first is as large as the size
    // asked for (the first leaves room for the catalog on a diskette).
    write_file(dir / "big", "");
    fs::resize_file(dir / "big", 6000000);
    struct Case {
        std::string size;
        std::uintmax_t bytes;  // of DEMO2.DAT; 0: refused as a usage error
    };
    // K and M count 1024 and 1048576 (361K = 369664). A diskette name, such as 360K, gives that
    // diskette's capacity instead. Sizes past 2147483647 (2G, 2048M), fractions other than the
    // diskette names, signs, blanks and numbers too large to hold are usage errors.
    const std::vector<Case> cases = {
        {"4096", 4096},       {"2K", 2048},         {"2k", 2048},          {"1M", 1048576},
        {"361K", 369664},     {"360K", 362496},     {"720k", 730112},      {"1.2M", 1213952},
        {"1.44M", 1457664},   {"1.44m", 1457664},   {"2.88M", 2931712},    {"1.5M", 0},
        {"K", 0},             {"2G", 0},            {"-1K", 0},            {"1 K", 0},
        {"2048M", 0},         {"9223372036854775807K", 0},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir / "out");
        const RunResult r =
            build(std::string(kHeader) + "package P /p yes\nfile big\n", {"-o", "out", "--store", "--volume-size=" + c.size});
        if (c.bytes == 0) {
            EXPECT_EQ(r.status, 2) << c.size;
            EXPECT_NE(r.err.find("--volume-size needs a number of bytes from 512 to 2147483647 (K and M count 1024 and "
                                 "1048576; or 360K, 720K, 1.2M, 1.44M, 2.88M)"),
                      std::string::npos)
                << c.size << ": " << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.size << ": " << r.err;
        EXPECT_EQ(fs::file_size(dir / "out/DEMO2.DAT"), c.bytes) << c.size;
    }
}

// What a shell command prints, and whether it succeeded.
struct ShellResult {
    bool ok = false;
    std::string out;
};
// sbin folders are added to PATH because mkfs.fat may live there. Standard error is merged into
// the output. `ok` holds only when the command exits 0.
ShellResult shell(const std::string& command) {
    ShellResult r;
    FILE* p = ::popen(("PATH=\"$PATH:/sbin:/usr/sbin\" " + command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) r.out.append(buffer, n);
    r.ok = ::pclose(p) == 0;
    return r;
}

// Each diskette name gives volumes of what that diskette, freshly formatted
// by mkfs.fat, holds for files, and a volume is copied onto one whole; disk
// 1 holds CATALOG.DAT and SHA256.SUM beside volume 1, which leaves room for
// them.
TEST_F(KitBuild, DisketteVolumesFillAFormattedDisketteExactly) {
    // The test needs mkfs.fat and mtools. Without them it is skipped, not failed.
    if (!shell("command -v mkfs.fat && command -v mdir && command -v mcopy").ok)
        GTEST_SKIP() << "mkfs.fat and mtools are not installed (scripts/setup.sh installs dosfstools and mtools)";
    write_file(dir / "big", "");
    fs::resize_file(dir / "big", 6000000);
    const std::pair<const char*, int> diskettes[] = {{"360K", 360}, {"720K", 720}, {"1.2M", 1200}, {"1.44M", 1440},
                                                     {"2.88M", 2880}};
    for (const auto& [name, kilobytes] : diskettes) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "out");
        const RunResult r =
            build(std::string(kHeader) + "package P /p yes\nfile big\n", {"-o", "out", "--store", "--volume-size", name});
        ASSERT_EQ(r.status, 0) << r.err;
        // mtools checks nothing of the geometry of an image file.
        const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
        // Each call starts a new image: the old one is removed, and mkfs.fat -C creates it at the
        // diskette's size in kilobytes.
        auto fresh_diskette = [&](const std::string& image) {
            fs::remove(image);
            EXPECT_TRUE(shell("mkfs.fat -C '" + image + "' " + std::to_string(kilobytes)).ok);
        };
        const std::string second = dir / "disk2.img";
        fresh_diskette(second);
        const ShellResult listing = shell(mtools + "mdir -i '" + second + "' ::");
        ASSERT_TRUE(listing.ok) << listing.out;
        const std::size_t free_at = listing.out.find(" bytes free");
        ASSERT_NE(free_at, std::string::npos) << listing.out;
        // Keeps only the digits on the line before " bytes free", so any grouping separators in
        // the number drop out.
        std::string digits;
        for (std::size_t i = listing.out.rfind('\n', free_at) + 1; i < free_at; ++i)
            if (listing.out[i] >= '0' && listing.out[i] <= '9') digits += listing.out[i];
        // The second volume is exactly as large as the free room of the freshly formatted
        // diskette, and the copy after it must succeed.
        EXPECT_EQ(std::to_string(fs::file_size(dir / "out/DEMO2.DAT")), digits);
        ShellResult copy = shell(mtools + "mcopy -i '" + second + "' '" + (dir / "out/DEMO2.DAT") + "' ::");
        EXPECT_TRUE(copy.ok) << copy.out;

        const std::string first = dir / "disk1.img";
        fresh_diskette(first);
        // Volume 1 is smaller than a full one. All three files of disk 1 must then copy onto one
        // fresh diskette.
        EXPECT_LT(fs::file_size(dir / "out/DEMO1.DAT"), fs::file_size(dir / "out/DEMO2.DAT"));
        copy = shell(mtools + "mcopy -i '" + first + "' '" + (dir / "out/DEMO1.DAT") + "' '" + (dir / "out/CATALOG.DAT") +
                     "' '" + (dir / "out/SHA256.SUM") + "' ::");
        EXPECT_TRUE(copy.ok) << copy.out;
    }
    // A size that names no diskette gives every volume that size.
    fs::remove_all(dir / "out");
    ASSERT_EQ(build(std::string(kHeader) + "package P /p yes\nfile big\n", {"-o", "out", "--store", "--volume-size", "1M"}).status, 0);
    // 1M names no diskette, so even volume 1 is the full 1048576 bytes.
    EXPECT_EQ(fs::file_size(dir / "out/DEMO1.DAT"), 1048576u);
}

// A build that lasts shows how far it has come on a terminal (through
// script, which gives it one), and says nothing of it otherwise.
TEST_F(KitBuild, ShowsProgressOnATerminalOnly) {
    // script gives the build a pseudo-terminal. Without script the test is skipped.
    if (!shell("command -v script").ok) GTEST_SKIP() << "script (util-linux) gives the terminal";
    // Zeros, held in no block of the disk, and compressed to next to nothing.
    write_file(dir / "zeros.bin", "");
    // 256 MiB: sparse zeros long enough to make the build last.
    fs::resize_file(dir / "zeros.bin", 256 << 20);
    write_file(dir / "kit.txt", std::string(kHeader) + "package P /p yes\nfile zeros.bin\n");
    // Without a terminal, standard error must show no progress line.
    const RunResult plain = run_kittool({"build", "--no-sync", "-o", "plain", "kit.txt"}, dir.path);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err.find("building:"), std::string::npos) << plain.err;

    const auto start = std::chrono::steady_clock::now();
    // script -qec runs the build on a terminal and drops its own typescript into /dev/null. What
    // the terminal shows comes back through popen.
    const ShellResult tty = shell("cd '" + dir.path.string() + "' && script -qec '" + KITTOOL_BIN +
                                  " build --no-sync -o tty kit.txt' /dev/null");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(tty.ok) << tty.out;
    // The line shows only once a build has lasted half a second.
    if (took < std::chrono::seconds(1)) GTEST_SKIP() << "the build was too quick to show its progress";
    EXPECT_NE(tty.out.find("building: "), std::string::npos) << tty.out;
    EXPECT_NE(tty.out.find("zeros.bin"), std::string::npos) << tty.out;
}

// A name starting with '.' is hidden. A hidden folder such as .git is left out whole and counted
// as one name, which is why three names are reported.
TEST_F(KitBuild, TreeLeavesOutHiddenNamesUnlessAskedTo) {
    source("src/a.txt", "a");
    source("src/.hidden", "h");
    source("src/.git/config", "c");
    source("src/sub/.x", "x");
    source("src/sub/b.txt", "b");
    const std::string description = std::string(kHeader) + "package P /p yes\ntree src\n";
    RunResult r = build(description, {"-o", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    read_back("out", {{"a.txt", "src/a.txt"}, {"sub/b.txt", "src/sub/b.txt"}});
    EXPECT_NE(r.out.find("kittool build: left out 3 hidden names of the trees: src/.git, src/.hidden and src/sub/.x "
                         "(--include-hidden takes them)\n"),
              std::string::npos)
        << r.out;
    r = build(description, {"-o", "all", "--include-hidden"});
    ASSERT_EQ(r.status, 0) << r.err;
    read_back("all", {{".git/config", "src/.git/config"},
                      {".hidden", "src/.hidden"},
                      {"a.txt", "src/a.txt"},
                      {"sub/.x", "src/sub/.x"},
                      {"sub/b.txt", "src/sub/b.txt"}});
    // With --include-hidden, the hidden files are in the kit, and nothing is said about hidden
    // names.
    EXPECT_EQ(r.out.find("hidden"), std::string::npos) << r.out;
}

// Whatever a build says, on either stream, it says behind one prefix.
TEST_F(KitBuild, EveryLineOfABuildHasOnePrefix) {
    source("a.txt", "a");
    source("b.txt", "b");
    const std::string two = std::string(kHeader) + "package P /p yes\nfile a.txt\nfile b.txt\n";
    // The longest path leaves no room for a drive: a warning on stderr.
    const std::string tight = std::string(kHeader) + "package P /" + std::string(120, 'p') + " yes\nfile a.txt " +
                              std::string(5, 'f') + "\n";
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {two, {"-o", "out", "--volume-size", "512"}},                   // a new kit
        {two, {"-o", "out"}},                                           // replaces it
        {tight, {"-o", "tight"}},                                       // a warning
        {two + "file nothere\n", {"-o", "bad"}},                        // an error
    };
    for (const auto& [description, options] : runs) {
        const RunResult r = build(description, options);
        // Every line on both streams starts with the prefix, whether the build is new, replacing,
        // warned or failed.
        for (const std::string* stream : {&r.out, &r.err}) {
            std::istringstream lines(*stream);
            for (std::string line; std::getline(lines, line);)
                EXPECT_EQ(line.rfind("kittool build: ", 0), 0u) << line;
        }
        // Every run says something on at least one stream.
        EXPECT_FALSE(r.out.empty() && r.err.empty());
    }
}

TEST_F(KitBuild, PreviousKitStaysWhenTheNewOneCannotBeWritten) {
    // Random bytes grow when compressed: counted on their plain size they
    // fit 9999 volumes of 512 bytes, compressed they do not, which shows
    // only while the volumes are written.
    source("noise", random_bytes(4500000, 7));
    const std::string description = std::string(kHeader) + "package P /p yes\nfile noise\n";
    // The previous kit uses large volumes, so it builds. Its snapshot must survive the failed
    // rebuild byte for byte.
    ASSERT_EQ(build(description, {"-o", "out", "--volume-size", "1000000"}).status, 0);
    const auto before = snapshot(dir.path / "out");
    const RunResult r = build(description, {"-o", "out", "--volume-size", "512", "--compress"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("compressed, the kit's files need more than 9999 volumes of 512 bytes"), std::string::npos)
        << r.err;
    EXPECT_EQ(snapshot(dir.path / "out"), before);
    // Into a folder of its own, which goes again.
    EXPECT_EQ(build(description, {"-o", "new", "--volume-size", "512", "--compress"}).status, 1);
    // When the build made the output folder itself, a failure removes that folder again.
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST_F(KitBuild, SummaryCountsInWords) {
    source("a.txt", "a");
    source("b.txt", "b");
    struct Case {
        std::string body;
        std::vector<std::string> options;
        std::string summary;
    };
    // Counts take "package", "file" and "volume" in the singular for one and the plural otherwise.
    // Two 1-byte files fit in one 512-byte volume.
    const std::vector<Case> cases = {
        {"package P /p yes\nfile a.txt\n", {}, "out/CATALOG.DAT: 1 package, 1 file, 1 volume\n"},
        {"package P /p yes\nfile a.txt\nfile b.txt\npackage Q /q no\n", {"--store", "--volume-size", "512"},
         "out/CATALOG.DAT: 2 packages, 2 files, 1 volume\n"},
        {"package P /p yes\nfile a.txt\n", {"--store", "--volume-size", "512"}, "out/CATALOG.DAT: 1 package, 1 file, 1 volume\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.begin(), {"-o", "out"});
        const RunResult r = build(std::string(kHeader) + c.body, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    }
    source("big", random_bytes(1100, 8));
    // 1100 + 1 = 1101 bytes: two full 512-byte volumes hold 1024, so a third is needed.
    const RunResult r = build(std::string(kHeader) + "package P /p yes\nfile big\nfile a.txt\n", {"-o", "out2", "--volume-size", "512"});
    EXPECT_NE(r.out.find("out2/CATALOG.DAT: 1 package, 2 files, 3 volumes\n"), std::string::npos) << r.out;
}

TEST(KitNames, FileNameRules) {
    struct Case {
        const char* name;
        bool fit;
    };
    // An empty return from check_file_name means the name fits. ".." may appear inside a name as
    // long as it never climbs above the top. Blanks and tabs are refused, since the catalog's
    // fields are split on white space, as parse_catalog reads them. Byte 0x87 stands for a code
    // page 850 character and is accepted.
    const std::vector<Case> cases = {
        {"a", true}, {"a/b/c.txt", true}, {"a\\b", true}, {"./a", true}, {"a/../b", true}, {"fran\x87" "ais", true},
        {"", false}, {"/a", false}, {"\\a", false}, {"..", false}, {"a/../..", false}, {"../a", false},
        {"a/", false}, {"a//b", false}, {"a b", false}, {"a\tb", false}, {".", false}, {"a/.", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kittool::names::check_file_name(c.name).empty(), c.fit) << c.name;
    }
}

}  // namespace
