// The installer on a real (pseudo-)terminal: keys read raw and unechoed on
// standard output, type-ahead thrown away, texts adapted to the screen, and
// the terminal left exactly as it was found on every way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tests/support/kit.h"
#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

struct TtyKit {
    TempDir dir;
    TtyKit() {
        StoredKit kit = stored_kit({}, {{"base", "/base", 1, 12288}}, {{0, "a.txt", "hello"}});
        write_kit(dir.path(), kit);
        ::mkdir((dir / "c:").c_str(), 0755);
    }
    RunOptions options(bool stdout_tty, unsigned short columns = 80) const {
        RunOptions o;
        o.columns = columns;
        o.cwd = dir.path();
        o.stdin_is_tty = true;
        o.stdout_is_tty = stdout_tty;
        o.env["LANG"] = "C.UTF-8";
        o.env["LC_ALL"] = std::nullopt;
        return o;
    }
};

TEST(Terminal, KeysAreRawTypeAheadIsDiscardedAndEchoSkipsStandardOutput) {
    TtyKit kit;
    Child child({INSTALL_BIN, "c"}, kit.options(false));
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(300ms);  // the installer now waits for its key
    // One key answers the language question at once (no Enter needed); the
    // two n typed ahead must not answer the package question.
    child.send("enn");
    ASSERT_TRUE(child.wait_for("(12K) [Y] ? "));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(child.output().find("Enter Y or N"), std::string::npos);
    child.send("y");
    ASSERT_TRUE(child.wait_for("[/base/\b] ? "));
    child.send("\n");
    ASSERT_TRUE(child.wait_for("selections [N] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("n");
    ASSERT_TRUE(child.wait_for("replaced [Y] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("\r");
    RunResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(exists(kit.dir / "c:/base/a.txt"));
    // Echoes went to the terminal, none to standard output.
    EXPECT_NE(r.tty.find('y'), std::string::npos);
    EXPECT_NE(r.tty.find('n'), std::string::npos);
    EXPECT_NE(r.out.find("(12K) [Y] ? \nDefault"), std::string::npos);
    EXPECT_NE(r.out.find("selections [N] ? \nDo you wish to be prompted"), std::string::npos);
    EXPECT_TRUE(same_settings(child.tty_settings(), fresh_terminal_settings()));
}

TEST(Terminal, ScreenGetsBlanksForTabsAndUtf8ForCodePage850) {
    TtyKit kit;
    Child child({INSTALL_BIN, "c"}, kit.options(true));
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(300ms);
    child.send("f");
    ASSERT_TRUE(child.wait_for("(12K) [O] ? "));
    child.signal(SIGTERM);
    RunResult r = child.finish();
    const std::string& screen = r.tty;
    EXPECT_EQ(screen.find('\t'), std::string::npos);
    EXPECT_NE(screen.find("        \u2554" + std::string() + "\u2550"), std::string::npos);
    EXPECT_NE(screen.find("        \u2551                                                               \u2551"),
              std::string::npos);
    EXPECT_NE(screen.find("dialogue fran\u00e7ais"), std::string::npos);
    EXPECT_NE(screen.find("D\u00e9sirez-vous installer la partie 'base' (12K) [O] ? "), std::string::npos);
    EXPECT_EQ(screen.find('\x82'), std::string::npos);
}

// A screen whose locale has no accented letters (C, POSIX) shows their base
// letters; a UTF-8 one the letters themselves; a file or a pipe the
// installer's own bytes, whatever the locale.
TEST(Terminal, AccentedLettersFollowTheLocalesCharacterSet) {
    struct Case {
        const char* locale;
        bool screen;
        std::string question;  // the French package question as shown
        std::string language;  // the end of the language question's French line
    };
    const std::string bytes = "D\x82" "sirez-vous installer la partie 'base' (12K) [O] ? ";
    const Case cases[] = {
        {"C", true, "Desirez-vous installer la partie 'base' (12K) [O] ? ", "dialogue francais."},
        {"POSIX", true, "Desirez-vous installer la partie 'base' (12K) [O] ? ", "dialogue francais."},
        {"C.UTF-8", true, "D\u00e9sirez-vous installer la partie 'base' (12K) [O] ? ", "dialogue fran\u00e7ais."},
        {"C", false, bytes, "dialogue fran\x87" "ais."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + (c.screen ? " on a screen" : " into a pipe"));
        TtyKit kit;
        RunOptions o = kit.options(c.screen);
        o.env["LC_ALL"] = c.locale;
        Child child({INSTALL_BIN, "c"}, o);
        ASSERT_TRUE(child.wait_for("dialogue fran"));
        std::this_thread::sleep_for(300ms);
        child.send("f");
        ASSERT_TRUE(child.wait_for("(12K) [O] ? "));
        child.signal(SIGTERM);
        RunResult r = child.finish();
        const std::string& shown = c.screen ? r.tty : r.out;
        EXPECT_NE(shown.find(c.question), std::string::npos) << shown;
        EXPECT_NE(shown.find(c.language), std::string::npos) << shown;
        if (std::string(c.locale) != "C.UTF-8" && c.screen) {
            // Nothing but ASCII reaches the screen; the banner's box is drawn
            // with = | and +.
            EXPECT_EQ(std::count_if(shown.begin(), shown.end(), [](char b) { return (b & 0x80) != 0; }), 0);
            EXPECT_NE(shown.find("        +=============="), std::string::npos) << shown;
        }
    }
}

// Every way out puts the terminal back as it was found.
TEST(Terminal, SettingsRestoredOnEveryWayOut) {
    struct Case {
        const char* name;
        int signal;          // sent at the package question; 0: none
        std::string keys;    // typed at the package question instead
        int status;          // expected exit status, when no signal ends it
    };
    const Case cases[] = {
        {"normal end", 0, "n\rn\r", 0},
        {"Ctrl-C", 0, "\x03", -1},
        {"SIGINT", SIGINT, "", -1},
        {"SIGTERM", SIGTERM, "", -1},
        {"SIGHUP", SIGHUP, "", -1},
    };
    for (const Case& c : cases) {
        TtyKit kit;
        Child child({INSTALL_BIN, "c"}, kit.options(false));
        ASSERT_TRUE(child.wait_for("dialogue fran")) << c.name;
        std::this_thread::sleep_for(300ms);
        child.send("e");
        ASSERT_TRUE(child.wait_for("(12K) [Y] ? ")) << c.name;
        std::this_thread::sleep_for(300ms);
        if (c.signal != 0) child.signal(c.signal);
        for (char k : c.keys) {
            child.send(std::string(1, k));
            std::this_thread::sleep_for(200ms);
        }
        RunResult r = child.finish();
        EXPECT_FALSE(r.timed_out) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(r.status, 0) << c.name;
        } else {
            EXPECT_NE(r.signal, 0) << c.name;
        }
        EXPECT_TRUE(same_settings(child.tty_settings(), fresh_terminal_settings())) << c.name;
    }
}

TEST(Terminal, SettingsRestoredAfterAFatalEnd) {
    TempDir dir;
    write_file(dir / "CATALOG.DAT", catalog_header() + "16\n");
    RunOptions o;
    o.cwd = dir.path();
    o.stdin_is_tty = true;
    Child child({INSTALL_BIN, "c"}, o);
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(300ms);
    child.send("e");
    RunResult r = child.finish();
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("The number of packages (16) is greater than program capacity (15)."), std::string::npos);
    EXPECT_TRUE(same_settings(child.tty_settings(), fresh_terminal_settings()));
}

// ---- a stop, the screen's width, progress, typed UTF-8 --------------------

// The pieces of a screen between carriage returns and line feeds.
std::vector<std::string> screen_lines(const std::string& screen) {
    std::vector<std::string> lines(1);
    for (char c : screen) {
        if (c == '\r' || c == '\n') lines.emplace_back();
        else lines.back() += c;
    }
    return lines;
}

// Columns of a piece of UTF-8 screen text (one per character).
std::size_t columns_of(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

bool wait_for_file(const std::string& path) {
    for (int i = 0; i < 500 && !exists(path); ++i) std::this_thread::sleep_for(20ms);
    return exists(path);
}

TEST(Terminal, CtrlZGivesTheUserSettingsBackAndTheQuestionStillTakesOneKey) {
    TtyKit kit;
    // A shell with job control, as the user has: the installer runs as a job
    // of its own; once it has stopped, the shell records the terminal's
    // settings and brings it back to the foreground (SIGCONT).
    const std::string shell = "stty -g > before; set -m; \"$0\" c; stty -g > stopped; fg";
    Child child({"/bin/sh", "-c", shell, INSTALL_BIN}, kit.options(false));
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(300ms);
    child.send("\x1a");  // Ctrl-Z
    ASSERT_TRUE(wait_for_file(kit.dir / "stopped")) << "the installer did not stop";
    std::this_thread::sleep_for(500ms);  // fg continues it
    // One key, no Enter: the language question takes it.
    child.send("e");
    ASSERT_TRUE(child.wait_for("(12K) [Y] ? ")) << child.output();
    std::this_thread::sleep_for(200ms);
    child.send("y");
    ASSERT_TRUE(child.wait_for("[/base/\b] ? "));
    child.send("\n");
    ASSERT_TRUE(child.wait_for("selections [N] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("n");
    ASSERT_TRUE(child.wait_for("replaced [Y] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("\r");
    RunResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(exists(kit.dir / "c:/base/a.txt"));
    // While stopped the terminal was the user's; nothing of the question was
    // shown twice.
    EXPECT_EQ(read_file(kit.dir / "stopped"), read_file(kit.dir / "before"));
    EXPECT_EQ(r.out.find("dialogue fran\x87" "ais.\n"), r.out.rfind("dialogue fran\x87" "ais.\n"));
    EXPECT_TRUE(same_settings(child.tty_settings(), fresh_terminal_settings()));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Back in the foreground after Ctrl-Z, the question waiting for its key is
// written again on a clean line (the shell has written over the screen);
// continued in the background, nothing is written until it is back.
TEST(Terminal, AfterAStopTheQuestionIsWrittenAgain) {
    struct Case {
        const char* name;
        std::string answer_first;  // keys before the stop
        std::string question;      // as the screen shows it
        std::string after_stop;    // what the shell does once the installer has stopped
    };
    const std::string package = "Do you wish to install the 'base' package (12K) [Y] ? ";
    const Case cases[] = {
        {"the language question, two lines", "",
         "Please enter 'E' for English dialogue.\r\nS.V.P entrez la lettre 'F' pour le dialogue fran\u00e7ais.\r\n",
         "fg"},
        {"a package question", "e", package, "fg"},
        {"continued in the background first", "e", package, "bg; sleep 0.5; fg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TtyKit kit;
        const std::string shell = "set -m; \"$0\" c; stty -g > stopped; " + c.after_stop;
        Child child({"/bin/sh", "-c", shell, INSTALL_BIN}, kit.options(true));
        ASSERT_TRUE(child.wait_for("dialogue fran"));
        std::this_thread::sleep_for(300ms);
        if (!c.answer_first.empty()) {
            child.send(c.answer_first);
            ASSERT_TRUE(child.wait_for("(12K) [Y] ? "));
            std::this_thread::sleep_for(200ms);
        }
        child.send("\x1a");  // Ctrl-Z
        ASSERT_TRUE(wait_for_file(kit.dir / "stopped")) << "the installer did not stop";
        ASSERT_TRUE(child.wait_for(std::string(79, ' ') + "\r" + c.question)) << child.tty_output();
        std::this_thread::sleep_for(300ms);
        // The key is taken as before.
        if (c.answer_first.empty()) {
            child.send("e");
            ASSERT_TRUE(child.wait_for("(12K) [Y] ? "));
            std::this_thread::sleep_for(200ms);
        }
        child.send("y");
        ASSERT_TRUE(child.wait_for("[/base/\b] ? "));
        child.send("\n");
        ASSERT_TRUE(child.wait_for("selections [N] ? "));
        std::this_thread::sleep_for(200ms);
        child.send("n");
        ASSERT_TRUE(child.wait_for("replaced [Y] ? "));
        std::this_thread::sleep_for(200ms);
        child.send("\r");
        RunResult r = child.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(exists(kit.dir / "c:/base/a.txt"));
        // Once as asked, once again: never while in the background.
        EXPECT_EQ(occurrences(r.tty, c.question), 2u) << r.tty;
        EXPECT_TRUE(same_settings(child.tty_settings(), fresh_terminal_settings()));
    }
}

// The status display takes the screen's width, follows a resize, and a
// question after it is written on a line blanked to the screen's edge.
TEST(Terminal, StatusDisplayFitsTheScreen) {
    struct Case {
        const char* name;
        unsigned short columns;  // at the start
        unsigned short resized;  // before the install pass; 0: not resized
    };
    const Case cases[] = {
        {"narrow", 60, 0},
        {"wide", 200, 0},
        {"narrowed while running", 120, 50},
    };
    const std::string path = "/a-rather-long-package-directory-name/with/several/levels/below";
    for (const Case& c : cases) {
        TempDir dir;
        write_kit(dir.path(), stored_kit({}, {{"base", path, 1}},
                                         {{0, "first.txt", random_bytes(40000, 1)}, {0, "second.txt", "new"}}));
        std::string made = dir / "c:";
        ::mkdir(made.c_str(), 0755);
        for (std::size_t at = 1; at <= path.size(); ++at) {
            if (at == path.size() || path[at] == '/') ::mkdir((made + path.substr(0, at)).c_str(), 0755);
        }
        write_file(made + path + "/second.txt", "old");
        RunOptions o;
        o.cwd = dir.path();
        o.stdin_is_tty = o.stdout_is_tty = true;
        o.columns = c.columns;
        o.env["LANG"] = "C.UTF-8";
        o.env["LC_ALL"] = std::nullopt;
        Child child({INSTALL_BIN, "c"}, o);
        ASSERT_TRUE(child.wait_for("dialogue fran")) << c.name;
        std::this_thread::sleep_for(300ms);
        child.send("e");
        ASSERT_TRUE(child.wait_for("[Y] ? ")) << c.name;
        std::this_thread::sleep_for(200ms);
        child.send("y");
        ASSERT_TRUE(child.wait_for("\b] ? ")) << c.name;
        child.send("\n");
        ASSERT_TRUE(child.wait_for("selections [N] ? ")) << c.name;
        std::this_thread::sleep_for(200ms);
        child.send("n");
        ASSERT_TRUE(child.wait_for("replaced [Y] ? ")) << c.name;
        std::this_thread::sleep_for(200ms);
        if (c.resized != 0) child.resize(c.resized);
        child.send("\r");
        ASSERT_TRUE(child.wait_for("Ok to overwrite [Y] ? ")) << c.name;
        std::this_thread::sleep_for(200ms);
        child.send("y");
        RunResult r = child.finish();
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(read_file(dir / ("c:" + path + "/second.txt")), "new") << c.name;

        const std::size_t width = c.resized != 0 ? c.resized : c.columns;
        const std::string pass = r.tty.substr(r.tty.find("replaced [Y] ? "));
        const std::vector<std::string> lines = screen_lines(pass);
        std::size_t widest = 0;
        bool cut = false;
        bool finished = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& l = lines[i];
            if (l.find("File '") == 0) {
                // The question starts on a line blanked beyond the display before it.
                ASSERT_GE(i, 2u) << c.name;
                EXPECT_EQ(lines[i - 1], "") << c.name;
                EXPECT_EQ(lines[i - 2], std::string(width - 1, ' ')) << c.name;
                EXPECT_GE(columns_of(lines[i - 2]), widest) << c.name;
                continue;
            }
            if (l.find(".txt") == std::string::npos) continue;
            EXPECT_LE(columns_of(l), width - 1) << c.name << ": " << l;
            widest = std::max(widest, columns_of(l));
            cut = cut || l.find("...") != std::string::npos;
            finished = finished || (l.find("first.txt ") != std::string::npos && l.size() >= 4 &&
                                    l.compare(l.size() - 4, 4, "100%") == 0);
        }
        EXPECT_GT(widest, 0u) << c.name;
        // Cut from the left where the path does not fit; the file name stays.
        EXPECT_EQ(cut, width < 100) << c.name;
        EXPECT_TRUE(finished) << c.name;
    }
}

TEST(Terminal, ProgressOfALargeFileAtMostTenTimesASecond) {
    const std::size_t size = 4 << 20;
    const std::string bytes = random_bytes(size, 7);
    TempDir dir;
    write_kit(dir.path(), stored_kit({}, {{"base", "/base", 1}}, {{0, "big.bin", bytes}}));
    ::mkdir((dir / "c:").c_str(), 0755);
    // The volume comes through a pipe, in two parts with a pause between,
    // so the file is surely seen half done.
    ::unlink((dir / "VOL1.DAT").c_str());
    ASSERT_EQ(::mkfifo((dir / "VOL1.DAT").c_str(), 0600), 0);
    std::thread feeder([&] {
        int fd = -1;
        for (int i = 0; i < 1000 && fd < 0; ++i) {
            fd = ::open((dir / "VOL1.DAT").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(20ms);
        }
        if (fd < 0) return;
        ::fcntl(fd, F_SETFL, 0);
        auto put = [&](std::size_t from, std::size_t to) {
            while (from < to) {
                ssize_t n = ::write(fd, bytes.data() + from, to - from);
                if (n <= 0 && errno != EINTR) return;
                if (n > 0) from += static_cast<std::size_t>(n);
            }
        };
        put(0, size * 2 / 5);
        std::this_thread::sleep_for(600ms);
        put(size * 2 / 5, size);
        ::close(fd);
    });
    TtyKit unused;
    RunOptions o = unused.options(true);
    o.cwd = dir.path();
    Child child({INSTALL_BIN, "c"}, o);
    bool ok = child.wait_for("dialogue fran");
    if (ok) {
        std::this_thread::sleep_for(300ms);
        child.send("e");
        ok = child.wait_for("[Y] ? ");
    }
    if (ok) {
        std::this_thread::sleep_for(200ms);
        child.send("y");
        ok = child.wait_for("\b] ? ");
    }
    if (ok) {
        child.send("\n");
        ok = child.wait_for("selections [N] ? ");
    }
    if (ok) {
        std::this_thread::sleep_for(200ms);
        child.send("n");
        ok = child.wait_for("replaced [Y] ? ");
    }
    const auto start = std::chrono::steady_clock::now();
    if (ok) {
        std::this_thread::sleep_for(200ms);
        child.send("\r");
    }
    RunResult r = child.finish();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    feeder.join();
    ASSERT_TRUE(ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "c:/base/big.bin") == bytes);

    std::vector<int> shown;
    for (const std::string& l : screen_lines(r.tty)) {
        if (l.find("c:/base/big.bin") == std::string::npos || l.size() < 4 || l.back() != '%') continue;
        shown.push_back(std::atoi(l.substr(l.size() - 4, 3).c_str()));
    }
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](int p) { return p > 0 && p < 100; }));
    EXPECT_EQ(shown.back(), 100);
    // 256 chunks; refreshed at most ten times a second, besides the file's
    // first picture and its end.
    EXPECT_LE(shown.size(), 4u + static_cast<std::size_t>(elapsed.count() / 100)) << elapsed.count() << " ms";
}

TEST(Terminal, PathTypedInUtf8BecomesCodePage850) {
    TtyKit kit;
    Child child({INSTALL_BIN, "c"}, kit.options(false));
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(300ms);
    child.send("e");
    ASSERT_TRUE(child.wait_for("(12K) [Y] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("y");
    ASSERT_TRUE(child.wait_for("[/base/\b] ? "));
    std::this_thread::sleep_for(200ms);
    // A character code page 850 has no form for: the question again.
    child.send("/5\u20ac\n");
    ASSERT_TRUE(child.wait_for("[/base/\b] ? \nDefault or new installation path [/base/\b] ? ")) << child.output();
    std::this_thread::sleep_for(200ms);
    child.send("/caf\u00e9\n");
    ASSERT_TRUE(child.wait_for("selections [N] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("n");
    ASSERT_TRUE(child.wait_for("replaced [Y] ? "));
    std::this_thread::sleep_for(200ms);
    child.send("\r");
    RunResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    const std::string ask = "Default or new installation path [/base/\b] ? ";
    EXPECT_NE(r.out.find(ask + "\n" + ask), std::string::npos) << r.out;
    // The dialogue holds the path in code page 850; the disk gets UTF-8.
    EXPECT_NE(r.out.find("  c:/caf\x82/\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(kit.dir / "c:/caf\u00e9/a.txt"), "hello");
}

// A directory the system will not make: on a screen, its reason follows the
// message, and the path is asked for again.
TEST(Terminal, ADirectoryThatCannotBeMadeIsGivenTheSystemsReason) {
    TtyKit kit;
    // A link to nothing: nothing stands there to walk into, and no
    // directory can be made in its place, even by root.
    ASSERT_EQ(::symlink("nowhere", (kit.dir / "c:/dangling").c_str()), 0);
    Child child({INSTALL_BIN, "c"}, kit.options(true));
    ASSERT_TRUE(child.wait_for("dialogue fran"));
    std::this_thread::sleep_for(300ms);
    child.send("e");
    // The path is asked for again after the reason, the refused one as the
    // default; a key sent before the question would be thrown away as
    // type-ahead, hence the pause.
    const std::pair<const char*, const char*> steps[] = {{"(12K) [Y] ? ", "y"},
                                                         {"\b] ? ", "/dangling/sub\n"},
                                                         {"bad path c:/dangling/sub/", "/ok\n"},
                                                         {"selections [N] ? ", "n"},
                                                         {"replaced [Y] ? ", "\r"}};
    for (const auto& [question, key] : steps) {
        ASSERT_TRUE(child.wait_for(question)) << question << ": " << child.output();
        std::this_thread::sleep_for(500ms);
        child.send(key);
    }
    RunResult r = child.finish();
    EXPECT_EQ(r.status, 0);
    const std::size_t message = r.out.find("Error: cannot create directory 'c:/dangling'");
    ASSERT_NE(message, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The system's reason: File exists.", message), std::string::npos) << r.out;
    EXPECT_EQ(read_file(kit.dir / "c:/ok/a.txt"), "hello");
}

// Started outside the kit's folder, or with a volume missing: the endless
// disk request names what was looked for and where, and how to stop.
TEST(Terminal, DiskRequestSaysWhatWasLookedForWhere) {
    struct Case {
        const char* name;
        bool catalog;      // the catalog is there
        const char* language;
        std::string line;  // with DIR for the folder
    };
    const Case cases[] = {
        {"no catalog", false, "e", "Looked for CATALOG.DAT in DIR - Ctrl-C stops the installer."},
        {"no catalog, French", false, "f", "Fichier CATALOG.DAT cherch\u00e9 dans DIR - Ctrl-C arr\u00eate l'installation."},
        {"no volume", true, "e", "Looked for VOL1.DAT in DIR - Ctrl-C stops the installer."},
    };
    for (const Case& c : cases) {
        TtyKit kit;
        if (!c.catalog) ::unlink((kit.dir / "CATALOG.DAT").c_str());
        ::unlink((kit.dir / "VOL1.DAT").c_str());
        Child child({INSTALL_BIN, "c"}, kit.options(true));
        ASSERT_TRUE(child.wait_for("dialogue fran")) << c.name;
        std::this_thread::sleep_for(300ms);
        child.send(c.language);
        if (c.catalog) {
            const std::pair<const char*, const char*> steps[] = {
                {"(12K) [Y] ? ", "y"}, {"\b] ? ", "\n"}, {"selections [N] ? ", "n"}, {"replaced [Y] ? ", "\r"}};
            for (const auto& [question, key] : steps) {
                ASSERT_TRUE(child.wait_for(question)) << c.name;
                std::this_thread::sleep_for(200ms);
                child.send(key);
            }
        }
        ASSERT_TRUE(child.wait_for(c.language[0] == 'e' ? "any key to continue." : "pour poursuivre.")) << c.name;
        std::this_thread::sleep_for(200ms);
        child.send("\x03");
        RunResult r = child.finish();
        char real[PATH_MAX];
        ASSERT_NE(::realpath(kit.dir.path().c_str(), real), nullptr);
        std::string line = c.line;
        line.replace(line.find("DIR"), 3, real);
        EXPECT_NE(r.tty.find(line + "\r\n"), std::string::npos) << c.name << ": " << r.tty;
        EXPECT_NE(r.signal, 0) << c.name;
        EXPECT_TRUE(same_settings(child.tty_settings(), fresh_terminal_settings())) << c.name;
    }
}

}  // namespace
