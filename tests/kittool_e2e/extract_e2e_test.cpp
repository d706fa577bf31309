// `kittool extract` through the real program: which packages land where,
// the plan of a dry run and its JSON, the overwrite policy, and the promise
// that a run which fails or is stopped once writing has begun leaves the
// destination exactly as it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/codepage.h"
#include "kit/compress.h"
#include "kit/sha256.h"
#include "tests/support/data.h"
#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// ---- helpers -----------------------------------------------------------------

using Snapshot = std::map<std::string, std::string>;

// Every entry below `root`, links not followed: its type, its mode, and its
// bytes or the link's target. An absent root is a snapshot of its own.
void snapshot_into(const std::string& root, const std::string& relative, Snapshot& out) {
    // An empty `relative` stands for the root itself, so the root's own entry is keyed by "" and a
    // missing destination still yields a one-entry snapshot that later snapshots can be compared
    // against.
    const std::string path = relative.empty() ? root : root + "/" + relative;
    struct stat st;
    // lstat rather than stat, so a link is recorded as a link and its target is never entered; a
    // destination the run was meant not to create shows up as "absent".
    if (::lstat(path.c_str(), &st) != 0) {
        out[relative] = "absent";
        return;
    }
    // Permission, setuid, setgid and sticky bits are recorded as a decimal number (0444 becomes
    // "292"), so a chmod alone makes two snapshots differ.
    const std::string mode = std::to_string(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
        char target[4096];
        // readlink does not add a terminator, so only the returned length is used; a failed or
        // empty read gives an empty target instead of reading garbage.
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        out[relative] = "link " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    } else if (S_ISREG(st.st_mode)) {
        // The whole contents sit in the entry, so one changed byte anywhere in a file makes the
        // snapshots unequal.
        out[relative] = "file " + mode + " " + read_file(path);
    } else if (S_ISDIR(st.st_mode)) {
        out[relative] = "dir " + mode;
        // ASSERT_NE inside this void helper leaves only this call; the fatal failure is still
        // recorded for the test.
        DIR* d = ::opendir(path.c_str());
        ASSERT_NE(d, nullptr) << path;
        // Names are gathered and the handle is closed before recursing, so open directory handles
        // do not pile up with the depth of the tree.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(d);
        // Children are keyed by their path relative to `root`; the std::map keeps them sorted, so
        // the order readdir returns them in never affects equality.
        for (const std::string& name : names) snapshot_into(root, relative.empty() ? name : relative + "/" + name, out);
    } else {
        // FIFOs, sockets and devices are recorded by their mode alone, never opened.
        out[relative] = "other " + mode;
    }
}

// Two snapshots are equal only when the same names exist with the same types, modes, bytes and
// link targets.
Snapshot snapshot(const std::string& root) {
    Snapshot s;
    snapshot_into(root, "", s);
    return s;
}

// Files below `root` with their bytes; directories as "/".
std::map<std::string, std::string> files_below(const std::string& root) {
    // The "/" marker lets the expected maps in the tests name the directories a run must create
    // alongside the files.
    std::map<std::string, std::string> files;
    for (const std::string& name : list_tree(root))
        files[name] = is_directory(root + "/" + name) ? "/" : read_file(root + "/" + name);
    return files;
}

std::string sha256_of(const std::string& bytes) { return sha256_hex(bytes); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sample kit: three packages, two selected by default, paths with
// backslashes, stored and compressed files, over several small volumes.
const std::string kA = "contents of A\r\n";
// Sizes used in the expected output: kA is 15 bytes, kB 30000, kReadme 8, kTool 5000 and kLast
// 40000; all five add up to 75023.
const std::string kB = text_like(30000);          // compressed
const std::string kReadme = "read me\n";
const std::string kTool = random_bytes(5000, 7);  // crosses a volume end
const std::string kLast = text_like(40000);       // compressed, last in the kit

// Each package has a name, a path and a flag; the tests show that packages flagged 1 (BASE, TOOLS)
// are installed by default and DOCS is not. Both the leading backslash and the leading slash are
// dropped when the path is placed below DEST.
std::vector<KitPackage> sample_packages() {
    return {{"BASE", "\\VELK", 1}, {"DOCS", "\\DOC\\MANUAL", 0}, {"TOOLS", "/tools", 1}};
}

// Fields are the package index (0 BASE, 1 DOCS, 2 TOOLS), the name in the kit and the data,
// optionally followed by method 1 and the LZW stream actually stored. LAST.DAT is listed after
// t.sh, so it is the kit's last file even though it belongs to BASE.
std::vector<KitFile> sample_files() {
    return {
        {0, "A.TXT", kA},
        {0, "SUB\\B.BIN", kB, 1, lzw_compress(kB)},
        {1, "README.TXT", kReadme},
        {2, "t.sh", kTool},
        {0, "LAST.DAT", kLast, 1, lzw_compress(kLast)},
    };
}

// Volumes are kept small so the sample kit spans several of them; the volumes test relies on there
// being at least three.
constexpr std::size_t kVolumeSize = 6000;

// Each Fixture gets a fresh temporary directory; `dest` is not created, so a test can check that a
// refused run never made it.
struct Fixture {
    TempDir dir;
    std::string kit = dir / "kit";
    std::string dest = dir / "dest";

    // Only the kit folder is made; DEST stays absent until a test fills it or the run creates it.
    Fixture() { ::mkdir(kit.c_str(), 0755); }

    StoredKit write(const std::vector<KitFile>& files = sample_files(),
                    const std::vector<KitPackage>& packages = sample_packages()) const {
        // The StoredKit is returned so tests can inspect its volumes and catalog after writing it
        // to disk.
        StoredKit k = stored_kit({}, packages, files, kVolumeSize);
        write_kit(kit, k);
        return k;
    }

    // Volumes are numbered from 1, so volume(k.volumes.size()) is the last one.
    std::string volume(std::size_t n) const { return kit + "/VOL" + std::to_string(n) + ".DAT"; }

    // Options come first, then KITDIR and DEST as the last two operands, with empty standard
    // input.
    RunResult extract(std::vector<std::string> options, const RunOptions& o = {}) const {
        std::vector<std::string> argv = {KITTOOL_BIN, "extract"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(kit);
        argv.push_back(dest);
        return run(argv, "", o);
    }

    // A destination with a file the kit replaces, one it does not know and
    // a link, so that putting it back is seen to the byte and the mode.
    void fill_destination() const {
        ::mkdir(dest.c_str(), 0750);
        ::mkdir((dest + "/VELK").c_str(), 0700);
        // A.TXT is a name the default BASE package writes; its 0444 mode and older bytes must come
        // back exactly whenever a run is undone.
        write_file(dest + "/VELK/A.TXT", "the older A");
        ::chmod((dest + "/VELK/A.TXT").c_str(), 0444);
        write_file(dest + "/mine.txt", "not the kit's");
        ::chmod((dest + "/mine.txt").c_str(), 0640);
        // The relative link target checks that a link left in DEST keeps its own target, not a
        // copy of mine.txt.
        ASSERT_EQ(::symlink("mine.txt", (dest + "/link").c_str()), 0);
    }
};

// ---- selection -----------------------------------------------------------------

TEST(KittoolExtract, PackagesLandAtTheirPaths) {
    // A fixed umask makes the expected 0755 directories and 0444 files independent of the
    // environment the tests run in.
    UmaskGuard umask(022);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::map<std::string, std::string> files;  // below DEST
    };
    const Case cases[] = {
        {"default selection, backslashes as separators",
         {},
         {{"VELK", "/"}, {"VELK/A.TXT", kA}, {"VELK/SUB", "/"}, {"VELK/SUB/B.BIN", kB}, {"VELK/LAST.DAT", kLast},
          {"tools", "/"}, {"tools/t.sh", kTool}}},
        {"-p NAME", {"-p", "DOCS"}, {{"DOC", "/"}, {"DOC/MANUAL", "/"}, {"DOC/MANUAL/README.TXT", kReadme}}},
        {"-p NAME=PATH", {"-pDOCS=share/doc"}, {{"share", "/"}, {"share/doc", "/"}, {"share/doc/README.TXT", kReadme}}},
        {"names in any case, repeated", {"--package", "docs", "-p", "Tools", "-p", "DOCS"},
         {{"DOC", "/"}, {"DOC/MANUAL", "/"}, {"DOC/MANUAL/README.TXT", kReadme}, {"tools", "/"}, {"tools/t.sh", kTool}}},
        {"--all",
         {"--all"},
         {{"VELK", "/"}, {"VELK/A.TXT", kA}, {"VELK/SUB", "/"}, {"VELK/SUB/B.BIN", kB}, {"VELK/LAST.DAT", kLast},
          {"DOC", "/"}, {"DOC/MANUAL", "/"}, {"DOC/MANUAL/README.TXT", kReadme}, {"tools", "/"}, {"tools/t.sh", kTool}}},
        {"--all, one package moved to the top",
         {"-a", "--package=BASE=/"},
         {{"A.TXT", kA}, {"SUB", "/"}, {"SUB/B.BIN", kB}, {"LAST.DAT", kLast}, {"DOC", "/"}, {"DOC/MANUAL", "/"},
          {"DOC/MANUAL/README.TXT", kReadme}, {"tools", "/"}, {"tools/t.sh", kTool}}},
        {"--lowercase",
         {"--lowercase", "-p", "BASE"},
         {{"velk", "/"}, {"velk/a.txt", kA}, {"velk/sub", "/"}, {"velk/sub/b.bin", kB}, {"velk/last.dat", kLast}}},
    };
    // A new Fixture per case, so each run starts with DEST absent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.write();
        RunResult r = f.extract(c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(files_below(f.dest), c.files);
        for (const auto& [name, bytes] : c.files)
            EXPECT_EQ(mode_of(f.dest + "/" + name), bytes == "/" ? 0755u : 0444u) << name;
        // Directory entries are not counted; the default case has four files, so the summary must
        // contain "Installed 4 files, ", and a single file uses the singular.
        std::size_t count = 0;
        for (const auto& [name, bytes] : c.files) count += bytes == "/" ? 0 : 1;
        EXPECT_TRUE(contains(r.out, "Installed " + std::to_string(count) + (count == 1 ? " file, " : " files, "))) << r.out;
    }
}

// Files appear to start from 0444 and directories from 0777, each masked by the umask: 077 gives
// 0400 and 0700, while 002 leaves 0444 but gives 0775.
TEST(KittoolExtract, ModesFollowTheUmaskAndTheSummarySaysWhere) {
    struct Case {
        mode_t umask;
        unsigned file, directory;
    };
    for (const Case& c : {Case{022, 0444, 0755}, Case{077, 0400, 0700}, Case{002, 0444, 0775}}) {
        SCOPED_TRACE(c.umask);
        UmaskGuard umask(c.umask);
        Fixture f;
        f.write();
        RunResult r = f.extract({"-p", "TOOLS"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(mode_of(f.dest + "/tools/t.sh"), c.file);
        EXPECT_EQ(mode_of(f.dest + "/tools"), c.directory);
        // The whole output is compared: one created line, the 5000 bytes of kTool, and the note
        // that only sizes were checked because the kit has no SHA256.SUM.
        EXPECT_EQ(r.out, "  created:  tools/t.sh\nInstalled 1 file, 5000 bytes, in " + f.dest +
                             ".\nContents could not be checked: the kit has no SHA256.SUM; only sizes were checked.\n");
    }
}

TEST(KittoolExtract, QuietSaysNothingWhenAllGoesWell) {
    Fixture f;
    f.write();
    RunResult r = f.extract({"-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // LAST.DAT is written last, so its presence shows that the quiet run completed.
    EXPECT_EQ(read_file(f.dest + "/VELK/LAST.DAT"), kLast);
}

TEST(KittoolExtract, CodePage850NamesBecomeUtf8) {
    Fixture f;
    // 0x90 is E acute, 0x82 e acute, 0x93 o circumflex.
    f.write({{0, "CAF\x90.TXT", "x"}, {0, "\x82t\x82.txt", "y"}}, {{"BASE", "\\D\x90P\x93T", 1}});
    RunResult r = f.extract({});
    EXPECT_EQ(r.status, 0) << r.err;
    // The package path and the file name are both converted, so the directory as well as the file
    // carries UTF-8 accented letters.
    EXPECT_EQ(read_file(f.dest + "/D\u00C9P\u00F4T/CAF\u00C9.TXT"), "x");
    EXPECT_EQ(read_file(f.dest + "/D\u00C9P\u00F4T/\u00E9t\u00E9.txt"), "y");
    Fixture lower;
    // A separate kit, because --lowercase must also lower the accented letters produced by the
    // conversion.
    lower.write({{0, "CAF\x90.TXT", "x"}}, {{"BASE", "\\D\x90P\x93T", 1}});
    r = lower.extract({"--lowercase"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(lower.dest + "/d\u00E9p\u00F4t/caf\u00E9.txt"), "x");

    // 80 box-drawing characters fit in a catalog name; their 240 bytes of
    // UTF-8 leave no room for the temporary name beside it.
    Fixture wide;
    // The long name comes second, yet status 1 with DEST absent shows that the length check
    // happens before even SHORT is written.
    wide.write({{0, "SHORT", "x"}, {0, std::string(80, '\xC4'), "y"}}, {{"BASE", "/base", 1}});
    r = wide.extract({});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "a name in it is too long for the file system")) << r.err;
    EXPECT_FALSE(exists(wide.dest));
}

// Package names are typed in UTF-8, as list and the completion show them,
// and match the kit's code page 850 names exactly, else in any case; the
// messages that name them are UTF-8 too.
TEST(KittoolExtract, AccentedPackageNamesAreTypedInUtf8) {
    // 0x82 is e acute, 0x90 E acute, 0x87 c cedilla.
    const std::vector<KitPackage> packages = {
        {"app", "/app", 1}, {"donn\x82" "es", "/donnees", 0}, {"Fran\x87" "ais", "/fr", 0}};
    // One file per package, whose data is its own name, so the last character of an expected path
    // is also the expected contents.
    const std::vector<KitFile> files = {{0, "A", "A"}, {1, "D", "D"}, {2, "F", "F"}};
    struct Case {
        const char* name;
        std::string package;
        int status;
        std::string result;  // the file installed, or what the error says
    };
    // An unknown package is a usage error with status 2; a match installs and exits 0.
    const Case cases[] = {
        {"exactly", "donn\u00e9es", 0, "donnees/D"},
        {"accented capital in another case", "DONN\u00c9ES", 0, "donnees/D"},
        {"cedilla in another case", "FRAN\u00c7AIS", 0, "fr/F"},
        {"the base letter is another name", "donnees", 2,
         "the kit has no package donnees (its packages: app, donn\u00e9es, Fran\u00e7ais)"},
        {"a character code page 850 lacks", "donn\u20aces", 2, "the kit has no package donn\u20aces"},
        {"code page 850 bytes are not UTF-8", "donn\x82" "es", 2, "the kit has no package donn\u00e9es"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.write(files, packages);
        RunResult r = f.extract({"-q", "-p", c.package});
        EXPECT_EQ(r.status, c.status) << r.err;
        // For example "donnees/D" must hold "D".
        if (c.status == 0) EXPECT_EQ(read_file(f.dest + "/" + c.result), c.result.substr(c.result.size() - 1));
        else EXPECT_TRUE(contains(r.err, "kittool extract: " + c.result)) << r.err;
        // Even when the typed name was raw code page bytes, the message reports it converted to
        // UTF-8 (the last case).
        EXPECT_TRUE(is_utf8(r.err)) << "not UTF-8: " << r.err;
    }
}

// ---- volumes -------------------------------------------------------------------

TEST(KittoolExtract, VolumesFoundThroughVolumesFolders) {
    Fixture f;
    const StoredKit k = f.write();
    // At least three volumes, so both the second-volume folder and the folder for the rest receive
    // something.
    ASSERT_GE(k.volumes.size(), 3u);
    // Volume 2 in one folder, the rest after it in another, in lower case.
    const std::string second = f.dir / "disk2";
    const std::string rest = f.dir / "rest";
    ::mkdir(second.c_str(), 0755);
    ::mkdir(rest.c_str(), 0755);
    // Later volumes get lower-case names in `rest`, which checks that volume names are matched in
    // any case.
    ASSERT_EQ(::rename(f.volume(2).c_str(), (second + "/VOL2.DAT").c_str()), 0);
    for (std::size_t n = 3; n <= k.volumes.size(); ++n)
        ASSERT_EQ(::rename(f.volume(n).c_str(), (rest + "/vol" + std::to_string(n) + ".dat").c_str()), 0);

    // With only `second` given, VOL3 cannot be found; the message lists the folders searched in
    // order, the kit first, and the run stops before creating DEST.
    RunResult r = f.extract({"--volumes", second});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "VOL3.DAT (disk 3) is missing (volumes are looked for in " + f.kit + ", " + second + ")"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
    EXPECT_FALSE(exists(f.dest));

    // --volumes may be repeated, in both its separate and its "=" form, and the folders
    // accumulate.
    r = f.extract({"--volumes", second, "--volumes=" + rest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dest + "/VELK/LAST.DAT"), kLast);
    EXPECT_EQ(read_file(f.dest + "/tools/t.sh"), kTool);
}

// ---- dry run and JSON ------------------------------------------------------------

TEST(KittoolExtract, DryRunWritesNothing) {
    // The dry run must leave both an absent and a filled DEST exactly as they were.
    for (bool dest_exists : {false, true}) {
        SCOPED_TRACE(dest_exists ? "DEST exists" : "DEST absent");
        Fixture f;
        f.write();
        if (dest_exists) f.fill_destination();
        const Snapshot before = snapshot(f.dest);
        // --overwrite=always keeps the existing A.TXT from refusing the plan, and -a adds DOCS, so
        // all five files are planned.
        RunResult r = f.extract({"-n", "--overwrite=always", "-a"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(f.dest), before);
        // The action column depends on whether A.TXT already exists; 15 is the length of kA.
        EXPECT_TRUE(contains(r.out, dest_exists ? "  replace           15  disk 1    stored      VELK/A.TXT\n"
                                                : "  create            15  disk 1    stored      VELK/A.TXT\n"))
            << r.out;
        // The disk number of LAST.DAT depends on the volume layout, so only the text up to "disk "
        // is checked.
        EXPECT_TRUE(contains(r.out, "  create         40000  disk ")) << r.out;
        EXPECT_TRUE(contains(r.out, "compressed  VELK/LAST.DAT\n")) << r.out;
        // 15 + 30000 + 8 + 5000 + 40000 = 75023 bytes across five files.
        EXPECT_TRUE(contains(r.out, "5 files, 75023 bytes")) << r.out;
        EXPECT_TRUE(contains(r.out, "bytes needed on the file system of " + f.dest + ", ")) << r.out;
    }
}

// Only a FIFO is a volume read as it comes: a directory, a device or a
// socket in place of a volume is refused by the dry run as by the run,
// with the same reason, and nothing is written.
TEST(KittoolExtract, ADryRunRefusesWhatTheRunRefusesInPlaceOfAVolume) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        std::string said;  // after "VOL2.DAT (disk 2)"
    };
    const Case cases[] = {
        {"a directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); },
         " is a directory, not a volume file"},
        {"a device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
         " is not a regular file (a device?), not a volume file"},
        {"a socket",
         [](const std::string& p) {
             // Binding a Unix socket creates the socket file at the volume's path.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The zero-initialised address keeps a terminator only if the path is shorter than
             // sun_path.
             ASSERT_LT(p.size(), sizeof address.sun_path);
             std::copy(p.begin(), p.end(), address.sun_path);
             // The socket file stays on disk after close, which is all the case needs.
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         " is not a regular file (a device?), not a volume file"},
    };
    for (const Case& c : cases) {
        for (const bool dry_run : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (dry_run ? ", dry run" : ", run"));
            Fixture f;
            f.write();
            // The real volume 2 is removed first so that `make` can put its object at that name.
            ASSERT_EQ(::unlink(f.volume(2).c_str()), 0);
            c.make(f.volume(2));
            RunOptions o;
            // The limit keeps a run that might read the device or socket endlessly from blocking
            // the test; such a run is reported through timed_out.
            o.timeout = 10s;
            const RunResult r = f.extract(dry_run ? std::vector<std::string>{"-n"} : std::vector<std::string>{}, o);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(contains(r.err, "VOL2.DAT (disk 2)" + c.said)) << r.err;
            // Only FIFOs are treated as pipes, so none of these objects may be described as one.
            EXPECT_FALSE(contains(r.err, "is a pipe")) << r.err;
            EXPECT_FALSE(exists(f.dest));
        }
    }
}

// The JSON read back by python3: status, then one line per file.
std::string through_python(const std::string& json) {
    TempDir dir;
    // The JSON goes through a file so python reads exactly the bytes the tool printed.
    write_file(dir / "out.json", json);
    // The script prints status, dry_run, the number of problems and files_installed (None when the
    // key is absent), then one line per file.
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "print(d['status'], d['dry_run'], len(d['problems']), d.get('files_installed'))\n"
        "for f in d['files']:\n"
        "    print(f['action'], f['size'], f['method'], f['path'])\n";
    RunResult r = run({"/usr/bin/python3", "-c", script, dir / "out.json"}, "");
    // A python failure, for example invalid JSON, fails here, and the JSON is shown with it.
    EXPECT_EQ(r.status, 0) << r.err << json;
    return r.out;
}

TEST(KittoolExtract, JsonListsEveryFileWithItsActionAndSize) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to read the JSON";
    Fixture f;
    // The accented file is stored with method 0 explicitly; its data is 4 bytes, hence "create 4".
    f.write({{0, "A.TXT", kA}, {0, "CAF\x90.TXT", "caf\xe9", 0}, {2, "t.sh", kTool}, {0, "LAST.DAT", kLast, 1, lzw_compress(kLast)}});
    f.fill_destination();
    const std::string files = "replace 15 stored VELK/A.TXT\n"
                              "create 4 stored VELK/CAF\u00C9.TXT\n"
                              "create 5000 stored tools/t.sh\n"
                              "create 40000 compressed VELK/LAST.DAT\n";
    const Snapshot before = snapshot(f.dest);

    // A dry run reports status "planned" and no files_installed.
    RunResult r = f.extract({"--json", "-n", "--overwrite=always"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(through_python(r.out), "planned True 0 None\n" + files);
    EXPECT_EQ(snapshot(f.dest), before);

    // Refused: the plan with its problems, still JSON.
    r = f.extract({"--json", "-n"});
    EXPECT_EQ(r.status, 1);
    // Without --overwrite the plan is refused with one problem and exit 1, yet stdout is still
    // JSON; substr(7) drops "replace" so the first file line reads "exists 15 stored VELK/A.TXT".
    EXPECT_EQ(through_python(r.out), "refused True 1 None\n" + std::string("exists") + files.substr(7));

    r = f.extract({"--json", "--overwrite=always"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The real run installs all four files and reports dry_run as False.
    EXPECT_EQ(through_python(r.out), "installed False 0 4\n" + files);
    EXPECT_EQ(read_file(f.dest + "/VELK/CAF\u00C9.TXT"), "caf\xe9");
}

// ---- existing files ----------------------------------------------------------------

TEST(KittoolExtract, ExistingFilesStopTheRunUnlessOverwriteIsAlways) {
    UmaskGuard umask(022);
    Fixture f;
    f.write();
    f.fill_destination();
    // A link at a name the kit writes, pointing at a file outside.
    ::mkdir((f.dest + "/tools").c_str(), 0755);
    const std::string outside = f.dir / "outside.txt";
    write_file(outside, "outside");
    // The link sits at tools/t.sh, a name the kit writes, so writing through it would change
    // `outside`.
    ASSERT_EQ(::symlink(outside.c_str(), (f.dest + "/tools/t.sh").c_str()), 0);
    const Snapshot before = snapshot(f.dest);

    // Without --overwrite, both existing names refuse the run and DEST stays as the snapshot
    // recorded.
    RunResult r = f.extract({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(snapshot(f.dest), before);
    // Every one is named.
    EXPECT_TRUE(contains(r.err, f.dest + "/VELK/A.TXT exists")) << r.err;
    // A link counts as an existing name just as a file does.
    EXPECT_TRUE(contains(r.err, f.dest + "/tools/t.sh exists")) << r.err;
    EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
    EXPECT_EQ(r.out, "");

    r = f.extract({"--overwrite=always"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "  replaced: VELK/A.TXT\n")) << r.out;
    EXPECT_EQ(read_file(f.dest + "/VELK/A.TXT"), kA);
    // A.TXT keeps its 0444 mode while its bytes become kA.
    EXPECT_EQ(mode_of(f.dest + "/VELK/A.TXT"), 0444u);
    EXPECT_EQ(read_file(f.dest + "/tools/t.sh"), kTool);
    struct stat st;
    // lstat shows that the link was replaced by a regular file rather than written through;
    // `outside` keeps its bytes.
    ASSERT_EQ(::lstat((f.dest + "/tools/t.sh").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(outside), "outside");
    // What the kit does not know stays, and nothing temporary is left.
    EXPECT_EQ(read_file(f.dest + "/mine.txt"), "not the kit's");
    // VELK existed with 0700 before the run, and the run leaves an existing directory's mode
    // alone.
    EXPECT_EQ(mode_of(f.dest + "/VELK"), 0700u);
    // Temporary names contain ".velk-"; none may remain after a successful run.
    for (const std::string& name : list_tree(f.dest)) EXPECT_FALSE(contains(name, ".velk-")) << name;
}

TEST(KittoolExtract, NamesThatCannotBeWrittenStopTheRunBeforeItWrites) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& dest);
        std::string error;
    };
    const Case cases[] = {
        {"a directory at a file's name", [](const std::string& d) {
             ::unlink((d + "/VELK/A.TXT").c_str());
             ::mkdir((d + "/VELK/A.TXT").c_str(), 0755);
         },
         "/VELK/A.TXT is a directory"},
        {"a file where a directory must be", [](const std::string& d) { write_file(d + "/tools", "a file"); },
         "/tools is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.write();
        f.fill_destination();
        c.prepare(f.dest);
        const Snapshot before = snapshot(f.dest);
        // --overwrite=always does not cover these: a directory at a file's name, or a file where a
        // directory is needed, stops the run before anything changes.
        RunResult r = f.extract({"--overwrite=always"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, f.dest + c.error)) << r.err;
        EXPECT_EQ(snapshot(f.dest), before);
    }
}

// ---- all or nothing --------------------------------------------------------------

TEST(KittoolExtract, AFailureAfterWritingBeganLeavesTheDestinationAsItWas) {
    struct Case {
        const char* name;
        // Spoils the written kit (its last file) or the run's conditions.
        void (*spoil)(const Fixture& f, const StoredKit& k, RunOptions& o);
        std::string error;
    };
    const Case cases[] = {
        {"a damaged stream in the last file",
         [](const Fixture& f, const StoredKit&, RunOptions&) {
             // A stream of a few bytes fewer than the catalog's size.
             std::vector<KitFile> files = sample_files();
             // The stream expands to 40000 - 3 = 39997 bytes while the catalog still gives 40000,
             // so the mismatch appears only at the end of the last file.
             files.back().stored = lzw_compress(kLast.substr(0, kLast.size() - 3));
             write_kit(f.kit, stored_kit({}, sample_packages(), files, kVolumeSize));
         },
         "VELK/LAST.DAT: size mismatch: the stream expands to 39997 bytes, the catalog gives 40000 bytes"},
        {"a short last volume",
         [](const Fixture& f, const StoredKit& k, RunOptions&) {
             const std::string last = f.volume(k.volumes.size());
             // Half of the last volume is cut off, so the data runs out in the middle of LAST.DAT.
             ASSERT_EQ(::truncate(last.c_str(), static_cast<off_t>(k.volumes.back().size() / 2)), 0);
         },
         "bytes before the file does, and no volume of the kit can follow it"},
        {"a full disk (a file-size limit)",
         [](const Fixture&, const StoredKit&, RunOptions& o) {
             // 35000 bytes lets kB (30000) through but not kLast (40000); with SIGXFSZ ignored the
             // write fails with an error instead of killing the run.
             o.file_size_limit = 35000;
             o.ignore_sigxfsz = true;
         },
         "cannot write " },
        {"a full disk on a stored file, copied inside the kernel",
         [](const Fixture& f, const StoredKit&, RunOptions& o) {
             std::vector<KitFile> files = sample_files();
             // A 100000-byte stored (method 0) LAST.DAT exceeds the same limit while it is copied
             // without decompression, so the error comes from that copy.
             files.back() = KitFile{0, "LAST.DAT", random_bytes(100000, 9)};
             write_kit(f.kit, stored_kit({}, sample_packages(), files, kVolumeSize));
             o.file_size_limit = 35000;
             o.ignore_sigxfsz = true;
         },
         "LAST.DAT: File too large"},
        {"a checksum that differs",
         [](const Fixture& f, const StoredKit&, RunOptions&) {
             // Every sum is right except LAST.DAT's, which is the sum of kLast plus one byte; the
             // message must report the real digest of kLast.
             write_file(f.kit + "/SHA256.SUM", sha256_of(kA) + "  VELK/A.TXT\n" + sha256_of(kB) + "  VELK/SUB/B.BIN\n" +
                                                   sha256_of(kTool) + "  tools/t.sh\n" + sha256_of(kLast + "x") +
                                                   "  VELK/LAST.DAT\n");
         },
         "VELK/LAST.DAT: its SHA-256 is " + sha256_of(kLast)},
    };
    for (const Case& c : cases) {
        // Over an older install, and into a destination that is not there
        // yet, where every directory is the run's own.
        for (bool filled : {true, false}) {
            // With no older install, undoing also means removing every directory the run created.
            SCOPED_TRACE(std::string(c.name) + (filled ? ", over an older install" : ", into a new destination"));
            Fixture f;
            const StoredKit k = f.write();
            if (filled) f.fill_destination();
            RunOptions o;
            c.spoil(f, k, o);
            const Snapshot before = snapshot(f.dest);
            // --overwrite=always gets past the existing A.TXT, so the failure comes only after
            // writing has begun.
            RunResult r = f.extract({"--overwrite=always"}, o);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, c.error)) << r.err;
            // Putting things back must itself succeed, or the snapshot check below could not hold.
            EXPECT_FALSE(contains(r.err, "could not be put back")) << r.err;
            EXPECT_EQ(snapshot(f.dest), before);
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(KittoolExtract, ASoundChecksumFileLetsTheRunThrough) {
    Fixture f;
    f.write();
    // Either case of the file's name; paths as the default package paths place them.
    write_file(f.kit + "/sha256.sum", sha256_of(kA) + "  VELK/A.TXT\n" + sha256_of(kB) + " *VELK/SUB/B.BIN\r\n" +
                                          sha256_of(kTool) + "  tools/t.sh\n" + sha256_of(kLast) + "  VELK/LAST.DAT\n");
    // BASE is moved to "elsewhere", yet its files are still matched against VELK/... sums; DOCS is
    // not selected, so the manifest need not list README.TXT.
    RunResult r = f.extract({"-q", "-p", "BASE=elsewhere", "-p", "TOOLS"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(f.dest + "/elsewhere/LAST.DAT"), kLast);

    // A file the manifest leaves out cannot be checked: refused up front.
    write_file(f.kit + "/sha256.sum", sha256_of(kA) + "  VELK/A.TXT\n");
    Fixture g;
    g.write();
    ::rename((f.kit + "/sha256.sum").c_str(), (g.kit + "/SHA256.SUM").c_str());
    r = g.extract({});
    EXPECT_EQ(r.status, 1);
    // The missing entry is found before writing: the message names the first unlisted selected
    // file and DEST is never created.
    EXPECT_TRUE(contains(r.err, "does not list VELK/SUB/B.BIN")) << r.err;
    EXPECT_FALSE(exists(g.dest));
}

// A big stored file moves inside the kernel while its digest is read back
// from what was written, piece by piece and across a volume end: sound, it
// lands; one byte off, nothing does.
TEST(KittoolExtract, ABigStoredFileIsCheckedAsItIsCopied) {
    // Just over 3 MiB of random data, stored as is.
    const std::string big = random_bytes(3 * 1048576 + 11, 21);
    std::vector<KitFile> files = sample_files();
    files.back() = KitFile{0, "LAST.DAT", big};
    std::string sums;
    for (const KitFile& file : files) {
        // The manifest path is built from the default package path plus the name with backslashes
        // turned into slashes, e.g. "SUB\\B.BIN" becomes "VELK/SUB/B.BIN".
        const std::string path = file.package == 0 ? "VELK/" : file.package == 1 ? "DOC/MANUAL/" : "tools/";
        std::string name = file.name;
        for (char& c : name)
            if (c == '\\') c = '/';
        sums += sha256_of(file.data) + "  " + path + name + "\n";
    }
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound" : "a byte off");
        Fixture f;
        // Volumes of 2 << 20 = 2097152 bytes, so the 3 MiB file must span at least two of them.
        StoredKit k = stored_kit({}, sample_packages(), files, 2 << 20);
        ASSERT_GE(k.volumes.size(), 2u);
        // LAST.DAT is the kit's last file, so byte 1000 of the last volume lies inside it;
        // flipping bit 0x20 there changes its digest but not its size.
        if (!sound) k.volumes.back()[1000] ^= 0x20;
        write_kit(f.kit, k);
        write_file(f.kit + "/SHA256.SUM", sums);
        RunResult r = f.extract({"-q"});
        if (sound) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_file(f.dest + "/VELK/LAST.DAT"), big);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, "/VELK/LAST.DAT: its SHA-256 is ")) << r.err;
            EXPECT_TRUE(contains(r.err, ", the kit's SHA256.SUM gives " + sha256_of(big))) << r.err;
            // A digest mismatch on the only written destination removes DEST entirely.
            EXPECT_FALSE(exists(f.dest));
        }
    }
}

// The last volume is a pipe the test writes into: the run stops in the
// middle of the last file, with every other file staged, for as long as the
// test likes.
TEST(KittoolExtract, AStopSignalMidRunLeavesTheDestinationAsItWas) {
    // Each of the four stop signals must give the same result.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        Fixture f;
        std::vector<KitFile> files = sample_files();
        StoredKit k = stored_kit({}, sample_packages(), files, kVolumeSize);
        // The last file alone on a volume of its own, made a pipe.
        const std::string last_line = k.catalog.substr(k.catalog.rfind("\n0 1 ") + 1);
        const std::size_t volumes = k.volumes.size();
        k.catalog.resize(k.catalog.size() - last_line.size());
        k.catalog += "0 1 " + std::to_string(kLast.size()) + " " + std::to_string(files.back().stored.size()) + " " +
                     std::to_string(volumes + 1) + " 0 0 LAST.DAT\n";
        write_kit(f.kit, k);
        const std::string pipe = f.volume(volumes + 1);
        // The new volume is a FIFO, so the run reads it as it comes.
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        // O_RDWR makes the open return without a reader, and the test keeps the write end open so
        // the run never sees end of file and blocks.
        const int fd = ::open(pipe.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // Only the first 1000 bytes of the stored stream are fed, so the run stops inside
        // LAST.DAT.
        ASSERT_EQ(::write(fd, files.back().stored.data(), 1000), 1000);
        f.fill_destination();
        const Snapshot before = snapshot(f.dest);

        Child child({KITTOOL_BIN, "extract", "--overwrite=always", f.kit, f.dest});
        // Wait until the run has taken the bytes and is waiting for more.
        int waiting = -1;
        // FIONREAD reaching 0 means the run has taken everything fed; at most 1000 polls of 10 ms,
        // about 10 seconds.
        for (int i = 0; i < 1000 && waiting != 0; ++i) {
            std::this_thread::sleep_for(10ms);
            ::ioctl(fd, FIONREAD, &waiting);
        }
        ASSERT_EQ(waiting, 0);
        // A short pause lets the run settle into its blocking read.
        std::this_thread::sleep_for(50ms);
        // It had begun writing: temporary files stand beside their names.
        bool staged = false;
        for (const std::string& name : list_tree(f.dest)) staged = staged || contains(name, ".velk-tmp-");
        EXPECT_TRUE(staged);
        child.signal(sig);
        RunResult r = child.finish();
        ::close(fd);
        // The run must end by the signal it received, not by a normal exit, after putting DEST
        // back.
        EXPECT_EQ(r.signal, sig);
        EXPECT_TRUE(contains(r.err, "interrupted; the destination is as it was")) << r.err;
        EXPECT_EQ(snapshot(f.dest), before);
    }
}

// On a terminal, what a stop signal makes of the run is said on a line of
// its own, not after the progress line. The volume is a pipe the test
// feeds, so the run lasts long enough to show its progress.
TEST(KittoolExtract, TheStopLineFollowsTheProgressLineOnALineOfItsOwn) {
    Fixture f;
    const std::string bytes = random_bytes(300000, 9);
    // One 300000-byte stored file in a single volume.
    write_kit(f.kit, stored_kit({}, {{"BASE", "/base", 1}}, {{0, "BIG.BIN", bytes}}));
    // The real volume is replaced by a FIFO the test feeds by hand.
    ASSERT_EQ(::unlink(f.volume(1).c_str()), 0);
    ASSERT_EQ(::mkfifo(f.volume(1).c_str(), 0644), 0);
    const int fd = ::open(f.volume(1).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // Less than a pipe holds, so no write waits for the reader.
    ASSERT_EQ(::write(fd, bytes.data(), 60000), 60000);
    RunOptions o;
    // All three standard streams are terminals, so the run shows its progress line.
    o.stdin_is_tty = o.stdout_is_tty = o.stderr_is_tty = true;
    Child child({KITTOOL_BIN, "extract", f.kit, f.dest}, o);
    // The progress line shows once the run has lasted half a second and
    // moves on.
    std::this_thread::sleep_for(700ms);
    // More data after the half-second mark lets the progress line appear and move.
    ASSERT_EQ(::write(fd, bytes.data() + 60000, 60000), 60000);
    // Waiting for the progress text ensures the interrupt lands after the progress line was drawn.
    ASSERT_TRUE(child.wait_for("extracting: ")) << child.output();
    child.signal(SIGINT);
    const RunResult r = child.finish();
    ::close(fd);
    EXPECT_EQ(r.signal, SIGINT);
    const std::size_t said = r.tty.find("kittool extract: interrupted; the destination is as it was");
    ASSERT_NE(said, std::string::npos) << r.tty;
    // said > 0 so that the character before it can be read and must be a newline.
    ASSERT_GT(said, 0u);
    EXPECT_EQ(r.tty[said - 1], '\n') << r.tty;
    // DEST did not exist before, so undoing removes it completely.
    EXPECT_FALSE(exists(f.dest));
}

TEST(KittoolExtract, NotEnoughSpaceIsRefusedWithBothFigures) {
    Fixture f;
    f.write({{0, "BIG", random_bytes(300000, 5)}}, {{"BASE", "/base", 1}});
    ::mkdir(f.dest.c_str(), 0755);
    // Mounting needs privileges; without them the test is skipped rather than failed.
    if (::mount("tmpfs", f.dest.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a small file system here";
    const Snapshot before = snapshot(f.dest);
    RunResult r = f.extract({});
    // Taken before unmounting, so it shows what the run left on the small file system.
    const Snapshot after = snapshot(f.dest);
    ::umount2(f.dest.c_str(), MNT_DETACH);
    EXPECT_EQ(r.status, 1);
    // The 64k size of the mount appears as 65536 bytes free.
    EXPECT_TRUE(contains(r.err, "not enough space on the file system of " + f.dest + ": 307200 bytes needed, 65536 bytes free"))
        << r.err;
    EXPECT_EQ(after, before);
}

// ---- hostile kits and usage ---------------------------------------------------------

TEST(KittoolExtract, HostileCatalogsAreRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        std::string catalog;
        std::string error;
    };
    const Case cases[] = {
        {"a file name that climbs", catalog_header() + "1\nbase /base 1 3\n0 0 3 3 1 0 0 ..\\..\\evil\n",
         "the kit is hostile: the file name '..\\..\\evil' climbs out"},
        {"an absolute file name", catalog_header() + "1\nbase /base 1 3\n0 0 3 3 1 0 0 /tmp/evil\n",
         "the kit is hostile: the file name '/tmp/evil' is absolute"},
        {"a package path that climbs", catalog_header() + "1\nbase \\..\\..\\x 1 3\n0 0 3 3 1 0 0 evil\n",
         "the kit is hostile: the package path '\\..\\..\\x' climbs out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The catalog is written by hand, bypassing the kit helpers, so it can hold names they
        // would never produce.
        write_file(f.kit + "/CATALOG.DAT", c.catalog);
        // Volume 1 holds three bytes, matching the catalog's size of 3, so only the names can be
        // at fault.
        write_file(f.volume(1), "bad");
        ::mkdir(f.dest.c_str(), 0755);
        // The whole temporary directory is snapshotted, so a write that climbed out of DEST would
        // also show.
        const Snapshot around = snapshot(f.dir.path());
        RunResult r = f.extract({});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, c.error)) << r.err;
        EXPECT_EQ(snapshot(f.dir.path()), around);
    }
}

TEST(KittoolExtract, UsageErrors) {
    struct Case {
        std::vector<std::string> args;  // after "extract"
        std::string error;
    };
    // A valid kit, so every failure comes from the arguments alone.
    Fixture f;
    f.write();
    const Case cases[] = {
        {{}, "needs KITDIR and DEST"},
        {{f.kit}, "needs KITDIR and DEST"},
        {{f.kit, f.dest, "more"}, "too many operands"},
        {{"--frobnicate", f.kit, f.dest}, "unknown option --frobnicate"},
        {{"-x", f.kit, f.dest}, "unknown option -x"},
        {{"--overwrite=sometimes", f.kit, f.dest}, "--overwrite takes never or always"},
        {{f.kit, f.dest, "-p"}, "-p needs a package name"},
        {{"--volumes", "", f.kit, f.dest}, "--volumes needs a folder, a disk image or an archive"},
        {{"-p", "NOSUCH", f.kit, f.dest}, "the kit has no package NOSUCH (its packages: BASE, DOCS, TOOLS)"},
        {{"-p", "DOCS=../up", f.kit, f.dest}, "the path ../up given for package DOCS leads out of DEST"},
        {{"-p", "DOCS=a", "-p", "DOCS=b", f.kit, f.dest}, "package DOCS is given two paths"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {KITTOOL_BIN, "extract"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run(argv, "");
        // Usage errors exit with 2, unlike the refusals above, which exit with 1.
        EXPECT_EQ(r.status, 2) << c.error;
        EXPECT_TRUE(contains(r.err, "kittool extract: " + c.error)) << r.err;
        EXPECT_TRUE(contains(r.err, "try 'kittool extract --help'")) << r.err;
        EXPECT_FALSE(exists(f.dest));
    }
    // --help is not an error: it exits 0 and prints the usage line.
    RunResult help = run({KITTOOL_BIN, "extract", "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(contains(help.out, "usage: kittool extract [options] KITDIR DEST\n")) << help.out;
    RunResult top = run({KITTOOL_BIN, "--help"}, "");
    // The top-level help must list extract among its commands.
    EXPECT_TRUE(contains(top.out, "  extract   ")) << top.out;
}

}  // namespace
