// Why a file could not be used, said where the user sees it: every kit-tool
// message about a file that could not be opened carries the system's
// reason, and on a screen the installer adds one line, in the dialogue's
// language, where its catalogue text cannot say it. Piped output keeps the
// catalogue's bytes only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// As an ordinary user, for whom permissions hold.
std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    // When the test is not running as root, the file permissions already apply to the child, so
    // the command line is returned unchanged.
    if (::getuid() != 0) return argv;
    // Under root, setpriv gives the child uid and gid 65534 with no supplementary groups, so
    // neither root nor a group membership can open a file whose mode forbids it.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}
// Permissions can only be tested if the runner is already unprivileged or can drop root through
// setpriv; otherwise callers skip.
bool can_run_as_nobody() { return ::getuid() != 0 || ::access("/usr/bin/setpriv", X_OK) == 0; }

// `screen` decides whether the child's stdout is a terminal. LANG is fixed and LC_ALL is given no
// value, so each run gets the same locale whatever the test's own environment holds.
RunOptions screen_in(const std::string& cwd, bool screen) {
    RunOptions o;
    o.cwd = cwd;
    o.stdout_is_tty = screen;
    o.env["LANG"] = "C.UTF-8";
    o.env["LC_ALL"] = std::nullopt;
    return o;
}

// One package, one file of three bytes on volume 2.
struct SmallKit {
    TempDir dir;
    // The catalog names a file on volume 2, but only VOL1.DAT is written, so each case decides
    // what VOL2.DAT is (absent, a directory or a link).
    SmallKit() {
        ::chmod(dir.path().c_str(), 0755);
        write_file(dir / "CATALOG.DAT", catalog_header() + "1\nbase /base 1 3\n0 0 3 3 2 0 0 f\n");
        write_file(dir / "VOL1.DAT", "");
    }
};

TEST(Reasons, TheInstallerSaysWhyOnAScreenOnly) {
    struct Case {
        const char* name;
        void (*spoil)(const std::string& dir);
        std::string answers;
        std::string piped_ending;  // the catalogue's message, the last thing a pipe gets
        std::string english, french;  // the line a screen gets after it
    };
    // Each answers string starts with the language key; the French run swaps that first character
    // for 'f'. The extra newlines in the volume cases answer the prompts that come before the
    // volume is read.
    const Case cases[] = {
        {"a catalog that cannot be read",
         [](const std::string& d) { ::chmod((d + "/CATALOG.DAT").c_str(), 0); }, "e", "Unable to open 'CATALOG.DAT'.\n",
         "CATALOG.DAT exists but cannot be read: Permission denied.", "CATALOG.DAT existe mais ne peut pas être lu"},
        {"a volume that is a directory", [](const std::string& d) { ::mkdir((d + "/VOL2.DAT").c_str(), 0755); },
         "e\n\n\n\n", "Unable to read the file 'VOL2.DAT'.\n",
         "VOL2.DAT cannot serve as a volume file: it is a directory.",
         "VOL2.DAT ne peut pas servir de volume: c'est un répertoire."},
        {"a volume that gives an I/O error",
         [](const std::string& d) { ASSERT_EQ(::symlink("/proc/self/mem", (d + "/VOL2.DAT").c_str()), 0); },
         "e\n\n\n\n", "Unable to read the file 'VOL2.DAT'.\n", "VOL2.DAT cannot serve as a volume file: Input/output error.",
         "VOL2.DAT ne peut pas servir de volume: Input/output error."},
    };
    if (!can_run_as_nobody()) GTEST_SKIP() << "no way to give up root here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallKit kit;
        // Spoiling runs as the test user, before the directory is opened to everyone at the next
        // chmod.
        c.spoil(kit.dir.path());
        const std::vector<std::string> argv = as_nobody({INSTALL_BIN, kit.dir / "dest"});
        ::chmod(kit.dir.path().c_str(), 0777);

        const RunResult piped = run(argv, c.answers, screen_in(kit.dir.path(), false));
        EXPECT_EQ(piped.status, 255);
        // Guards the substr below: a shorter output would make the start position wrap around.
        ASSERT_GE(piped.out.size(), c.piped_ending.size());
        EXPECT_EQ(piped.out.substr(piped.out.size() - c.piped_ending.size()), c.piped_ending);
        // On a pipe, the installer must fail with the catalogue message rather than ask for a disk
        // to be inserted.
        EXPECT_FALSE(contains(piped.out, "Please put disk")) << piped.out;

        const RunResult english = run(argv, c.answers, screen_in(kit.dir.path(), true));
        EXPECT_EQ(english.status, 255);
        EXPECT_TRUE(contains(english.out + english.tty, c.english)) << english.out << english.tty;
        std::string french_answers = c.answers;
        // Only the language key changes, so the French run meets the same prompts in the same
        // order.
        french_answers[0] = 'f';
        const RunResult french = run(argv, french_answers, screen_in(kit.dir.path(), true));
        EXPECT_TRUE(contains(french.out + french.tty, c.french)) << french.out << french.tty;
    }
}

TEST(Reasons, ADestinationOverTheLimitIsMeasuredOnAScreen) {
    TempDir dir;
    const std::string destination(200, 'd');
    // With piped output, the over-long destination gets only the usage line. On a screen, the line
    // below also gives the measured length against the 127-character limit.
    const RunResult piped = run({INSTALL_BIN, destination}, "", screen_in(dir.path(), false));
    EXPECT_EQ(piped.status, 255);
    EXPECT_EQ(piped.out, "usage: install <destination drive>\n");
    const RunResult screen = run({INSTALL_BIN, destination}, "", screen_in(dir.path(), true));
    EXPECT_TRUE(contains(screen.out + screen.tty, "The destination has 200 characters; at most 127 are allowed."))
        << screen.out << screen.tty;
}

TEST(Reasons, ATypedCharacterCodePage850LacksIsNamedAsTheReason) {
    SmallKit kit;
    RunOptions o = screen_in(kit.dir.path(), true);
    o.stdin_is_tty = true;
    // Both stdin and stdout are terminals here, so the installer reads the keys typed after each
    // prompt appears.
    Child child({INSTALL_BIN, kit.dir / "dest"}, o);
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(200ms);
    child.send("e");
    ASSERT_TRUE(child.wait_for("[Y] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("\r");
    ASSERT_TRUE(child.wait_for("installation path"));
    std::this_thread::sleep_for(200ms);
    // The path ends in a UTF-8 character outside code page 850, followed by Enter.
    child.send("/caf\xE2\x82\xAC\r");
    EXPECT_TRUE(child.wait_for("lacks (the kit's character set)")) << child.output();
    // The installer is still waiting for input after the message, so it is ended by a signal and
    // then reaped.
    child.signal(SIGTERM);
    child.finish();
}

TEST(Reasons, EveryKitToolMessageAboutAFileItCannotOpenSaysWhy) {
    if (!can_run_as_nobody()) GTEST_SKIP() << "no way to give up root here";
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    write_file(dir / "CATALOG.DAT", catalog_header() + "1\nbase /base 1 3\n0 0 3 3 1 0 0 f\n");
    ::chmod((dir / "CATALOG.DAT").c_str(), 0);
    write_file(dir / "kit.txt", "type T\nlicensee L\nkit K\nprefix VOL\npackage base /base yes\nfile secret\n");
    write_file(dir / "secret", "abc");
    ::chmod((dir / "secret").c_str(), 0);
    ::chmod((dir / "kit.txt").c_str(), 0644);
    // list, verify and extract must each open the unreadable CATALOG.DAT. build reads kit.txt and
    // then the unreadable file `secret` that it names.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", dir.path()}, {"verify", dir.path()}, {"extract", dir.path(), dir / "dest"},
          {"build", "-o", "/tmp/never", dir / "kit.txt"}}) {
        SCOPED_TRACE(args[0]);
        std::vector<std::string> argv = {KITTOOL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const RunResult r = run(as_nobody(argv), "");
        EXPECT_NE(r.status, 0);
        // Each subcommand must fail and put the system's reason on stderr.
        EXPECT_TRUE(contains(r.err, "Permission denied")) << r.err;
    }
}

}  // namespace
