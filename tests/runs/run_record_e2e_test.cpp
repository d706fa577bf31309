// What a writing run finds of another run in DEST, through the real
// programs: a record of a run that it did not write is acted on not at all;
// a run killed after its commit point leaves nothing hidden once the next
// run has finished its clean-up; a stop while DEST is being taken leaves no
// lock and no folder; and a temporary file a failed clean-up leaves is
// named.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

using Tree = std::map<std::string, std::string>;

// Every entry below `root`: directories as "dir", links with their target,
// files with their bytes.
Tree tree(const std::string& root) {
    Tree t;
    for (const std::string& name : list_tree(root)) {
        const std::string path = root + "/" + name;
        char target[4096];
        const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        t[name] = n >= 0 ? "-> " + std::string(target, static_cast<std::size_t>(n))
                         : is_directory(path) ? "dir" : read_file(path);
    }
    return t;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Names only a run leaves behind: temporary and kept-back files, the
// record of a run, the lock.
std::vector<std::string> run_leftovers(const std::string& root) {
    std::vector<std::string> found;
    for (const std::string& name : list_tree(root))
        if (contains(name, ".velk-")) found.push_back(name);
    return found;
}

// A record of a run as a planter writes it: kind, place, path and
// kept-back name of each entry.
struct PlantedEntry {
    std::string kind;
    std::string place;
    std::string path;
    std::string kept;
};

std::string record_text(const std::vector<PlantedEntry>& entries, const std::string& state_dir = "") {
    std::string text = "velk-journal 2\nundo";
    text += '\0';
    text += state_dir;
    text += '\0';
    for (const PlantedEntry& e : entries)
        for (const std::string* field : {&e.kind, &e.place, &e.path, &e.kept}) {
            text += *field;
            text += '\0';
        }
    return text;
}

// Two releases of a kit of one package "base" at /base, built by the real
// kit tool with their SHA256.SUM; a destination, a state folder of the
// test's own and a folder outside both.
struct Site {
    TempDir dir;
    std::string dest = dir / "dest";
    std::string state = dir / "state";
    std::string outside = dir / "outside";
    std::string kits[2] = {dir / "kit1", dir / "kit2"};

    Site() {
        for (const std::string& d : {outside, dir / "src1", dir / "src2"}) ::mkdir(d.c_str(), 0755);
        for (int v = 0; v < 2; ++v) {
            const std::string src = "src" + std::to_string(v + 1);
            std::string description = "type T\nlicensee L\nkit K" + std::to_string(v + 1) +
                                      "\nprefix VOL\npackage base /base yes\n";
            // The second release drops c.txt and adds d.txt.
            for (const char* name : {"a.txt", "b.bin", v == 0 ? "c.txt" : "d.txt"}) {
                write_file(dir / (src + "/" + name), std::string(name) + " of release " + std::to_string(v + 1) + "\n" +
                                                         random_bytes(5000, static_cast<unsigned>(v * 7 + name[0])));
                description += "file " + src + "/" + name + "\n";
            }
            write_file(dir / (src + ".txt"), description);
            const RunResult r = run({KITTOOL_BIN, "build", "--store", "--no-sync", "-o", kits[v], dir / (src + ".txt")},
                                    "", options());
            EXPECT_EQ(r.status, 0) << r.err;
        }
        write_file(outside + "/victim.txt", "not the kit's");
    }
    RunOptions options() const {
        RunOptions o;
        o.env["KITTOOL_STATE_DIR"] = state;
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        return o;
    }
    std::vector<std::string> tool(std::vector<std::string> args) const {
        args.insert(args.begin(), KITTOOL_BIN);
        return args;
    }
    RunResult kittool(std::vector<std::string> args, RunOptions o) const { return run(tool(std::move(args)), "", o); }
    RunResult kittool(std::vector<std::string> args) const { return kittool(std::move(args), options()); }
    // The installer, from the first kit's folder: English, the package at
    // its path, no change, no question before replacing.
    RunResult install() const {
        RunOptions o = options();
        o.cwd = kits[0];
        return run({INSTALL_BIN, dest}, "e\n\n\nn", o);
    }
    std::string record() const { return dest + "/.velk-journal"; }
};

// ---- a record is untrusted input --------------------------------------------------

// A record planted in DEST before each writing run, with an entry the
// recovery would act on first and then one that leads outside, or through
// a link, or renames a file of the planter's choosing: the run stops with
// status 1 naming the record and the entry, and nothing in DEST, outside it
// or in the state folder has changed; the record stays, byte for byte.
TEST(RunRecord, APlantedRecordChangesNothing) {
    struct Record {
        const char* what;
        PlantedEntry entry;
        std::string named;  // in what the run says, beside the record
    };
    // A file of the planter's choosing in the state folder (no receipt: the
    // runs would read it).
    const std::string other_receipt = "notes-0123456789abcdef.txt";
    const Record records[] = {
        {"absolute", {"C", "D", "@outside/victim.txt", ""}, "@outside/victim.txt"},
        {"climbing", {"C", "D", "../outside/victim.txt", ""}, "../outside/victim.txt"},
        {"a link on the path", {"C", "D", "lnk/victim.txt", ""}, "lnk/victim.txt"},
        {"a kept-back name of another pattern", {"R", "D", "base/a.txt", "base/b.bin"}, "base/a.txt"},
        {"a file in the state folder", {"C", "S", other_receipt, ""}, other_receipt},
    };
    enum class Command { installer, extract, update, remove };
    for (Command command : {Command::installer, Command::extract, Command::update, Command::remove}) {
        for (const Record& rec : records) {
            SCOPED_TRACE(std::string(rec.what) + ", before command " + std::to_string(static_cast<int>(command)));
            Site site;
            ASSERT_EQ(site.kittool({"extract", "-q", site.kits[0], site.dest}).status, 0);
            ASSERT_EQ(::symlink(site.outside.c_str(), (site.dest + "/lnk").c_str()), 0);
            write_file(site.state + "/" + other_receipt, "{}");
            auto resolve = [&](std::string text) {
                if (text.starts_with("@outside")) text = site.outside + text.substr(8);
                return text;
            };
            PlantedEntry bad = rec.entry;
            bad.path = resolve(bad.path);
            // The first entry alone would be undone: the file removed.
            const std::string planted =
                record_text({{"C", "D", "base/c.txt", ""}, bad}, bad.place == "S" ? site.state : "");
            write_file(site.record(), planted);
            const Tree dest_before = tree(site.dest);
            const Tree outside_before = tree(site.outside);
            const Tree state_before = tree(site.state);

            RunResult r;
            switch (command) {
                case Command::installer: r = site.install(); break;
                case Command::extract: r = site.kittool({"extract", "--overwrite=always", site.kits[0], site.dest}); break;
                case Command::update: r = site.kittool({"extract", "--update", site.kits[1], site.dest}); break;
                case Command::remove: r = site.kittool({"remove", site.dest}); break;
            }
            const std::string said = command == Command::installer ? r.out : r.err;
            EXPECT_EQ(r.status, 1) << said;
            EXPECT_TRUE(contains(said, site.record())) << said;
            EXPECT_TRUE(contains(said, resolve(rec.named))) << said;
            EXPECT_EQ(read_file(site.record()), planted);
            EXPECT_EQ(tree(site.dest), dest_before);
            EXPECT_EQ(tree(site.outside), outside_before);
            EXPECT_EQ(tree(site.state), state_before);
        }
    }
}

// A record planted in DEST that names the installation's own receipt as a
// file the interrupted run made: the receipt was there before the record,
// so the record did not put it there, and the run refuses it as a whole;
// the receipt and the record stay.
TEST(RunRecord, APlantedRecordDoesNotTakeTheReceiptAway) {
    for (const bool update : {true, false}) {
        SCOPED_TRACE(update ? "update" : "remove");
        Site site;
        ASSERT_EQ(site.kittool({"extract", "-q", site.kits[0], site.dest}).status, 0);
        const std::vector<std::string> receipts = list_tree(site.state);
        ASSERT_EQ(receipts.size(), 1u);
        const std::string receipt = site.state + "/" + receipts[0];
        const std::string kept = read_file(receipt);
        const std::string planted = record_text({{"C", "S", receipts[0], ""}}, site.state);
        // Planted after the install, as it would be: a clock tick later.
        ::usleep(20000);
        write_file(site.record(), planted);
        const RunResult r = update ? site.kittool({"extract", "--update", site.kits[1], site.dest})
                                   : site.kittool({"remove", site.dest});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, receipts[0]) && contains(r.err, "did not put it there")) << r.err;
        EXPECT_EQ(read_file(receipt), kept);
        EXPECT_EQ(read_file(site.record()), planted);
    }
}

// A link the user made before the install is recorded by the receipt; a
// run through it killed halfway is undone through it by the next run, which
// then goes on: the user's link holds no leftover and the update is done.
TEST(RunRecord, AnInterruptedRunThroughTheUsersLinkIsUndoneThroughIt) {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    Site site;
    const std::string big = site.dir / "big";
    ASSERT_EQ(::mkdir(site.dest.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(big.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(big.c_str(), (site.dest + "/base").c_str()), 0);
    ASSERT_EQ(site.kittool({"extract", "-q", site.kits[0], site.dest}).status, 0);
    const std::vector<std::string> update = {"extract", "-q", "--update", site.kits[1], site.dest};
    const RunResult killed =
        run(under_strace("rename,renameat,renameat2", "KILL", 3, site.tool(update)), "", site.options());
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    ASSERT_TRUE(exists(site.record()));
    const RunResult again = site.kittool(update);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(contains(again.err, "that was interrupted")) << again.err;
    EXPECT_FALSE(exists(site.record()));
    EXPECT_EQ(run_leftovers(big), std::vector<std::string>{});
    EXPECT_EQ(read_file(big + "/d.txt"), read_file(site.dir / "src2/d.txt"));
    EXPECT_FALSE(exists(big + "/c.txt"));
}

// ---- nothing hidden is left ---------------------------------------------------------

// `remove` and `--update` killed at each removal of a file after they have
// begun, then the same command run plainly again: no kept-back copy and no
// record is left in DEST or in the state folder, and the next run said it
// finished an interrupted one. The update ends with the second release
// installed; the removal with nothing of the kit left.
TEST(RunRecord, AKillAfterTheCommitPointLeavesNothingHidden) {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    // The lock file a killed run leaves is taken again by the next: no leftover.
    auto hidden = [](const std::string& root) {
        std::vector<std::string> found;
        for (const std::string& name : run_leftovers(root))
            if (!contains(name, ".velk-lock")) found.push_back(name);
        return found;
    };
    for (const bool update : {false, true}) {
        int killed = 0;
        for (int when = 1;; ++when) {
            SCOPED_TRACE(std::string(update ? "update" : "remove") + " killed at unlink " + std::to_string(when));
            ASSERT_LT(when, 60);
            Site site;
            ASSERT_EQ(site.kittool({"extract", "-q", site.kits[0], site.dest}).status, 0);
            const std::vector<std::string> args = update ? std::vector<std::string>{"extract", "-q", "--update",
                                                                                    site.kits[1], site.dest}
                                                         : std::vector<std::string>{"remove", site.dest};
            const RunResult r = run(under_strace("unlink", "KILL", when, site.tool(args)), "", site.options());
            if (r.signal == 0) {
                EXPECT_EQ(r.status, 0) << r.err;
                break;
            }
            ++killed;
            EXPECT_EQ(r.signal, SIGKILL);
            // Its record stays until its last kept-back copy has gone.
            const bool copies_left = !hidden(site.dest).empty() || !hidden(site.state).empty();
            const bool record_left = exists(site.record());
            EXPECT_TRUE(record_left || !copies_left);
            const RunResult again = site.kittool(args);
            if (record_left) {
                EXPECT_TRUE(contains(again.err, "run into " + site.dest + " that was interrupted")) << again.err;
            }
            EXPECT_EQ(hidden(site.dest), std::vector<std::string>{});
            EXPECT_EQ(hidden(site.state), std::vector<std::string>{});
            if (update) {
                EXPECT_EQ(again.status, 0) << again.err;
                EXPECT_TRUE(exists(site.dest + "/base/d.txt"));
                EXPECT_FALSE(exists(site.dest + "/base/c.txt"));
                EXPECT_EQ(read_file(site.dest + "/base/a.txt"), read_file(site.dir / "src2/a.txt"));
            } else {
                for (const char* name : {"a.txt", "b.bin", "c.txt"}) EXPECT_FALSE(exists(site.dest + "/base/" + name));
                EXPECT_EQ(list_tree(site.state), std::vector<std::string>{});
            }
        }
        // Three kept-back files, the receipt's and the record: at least.
        EXPECT_GE(killed, 5);
    }
}

// ---- a stop while DEST is taken -------------------------------------------------------

// SIGINT at each system call from the taking of DEST to the first file the
// run writes: the run ends by the signal, and neither the lock nor any
// folder made for DEST is left. The kit tool makes DEST as it takes it; the
// installer's dialogue makes the package folders before (they stay, as the
// folders every chkpath makes), so it starts from them.
TEST(RunRecord, AStopWhileTakingDestLeavesNoLockAndNoFolder) {
    if (strace_program().empty()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    Site site;
    const std::string made = site.dir / "new";
    const std::string dest = made + "/a";
    RunOptions installer_options = site.options();
    installer_options.cwd = site.kits[0];
    struct Program {
        std::vector<std::string> argv;
        RunOptions options;
        std::string input;
        std::string window_starts;                  // on the first line of the trace that holds it
        std::vector<std::string> folders_at_start;  // below `made`, made before the run
    };
    const Program programs[] = {
        {site.tool({"extract", "-q", site.kits[0], dest}), site.options(), "", "mkdir(\"" + made, {}},
        {{INSTALL_BIN, dest}, installer_options, "e\n\n\nn", "/.velk-lock", {"a", "a/base"}},
    };
    for (const Program& program : programs) {
        SCOPED_TRACE(program.argv[0]);
        auto start_over = [&] {
            std::filesystem::remove_all(made);
            if (!program.folders_at_start.empty()) ::mkdir(made.c_str(), 0755);
            for (const std::string& folder : program.folders_at_start) ::mkdir((made + "/" + folder).c_str(), 0755);
        };
        start_over();
        // Where the window lies, from one traced run: each call's number
        // before it and within it.
        const std::string trace = site.dir / "trace";
        std::vector<std::string> traced = {strace_program(), "-f", "-qq", "-o", trace};
        traced.insert(traced.end(), program.argv.begin(), program.argv.end());
        ASSERT_EQ(run(traced, program.input, program.options).status, 0);
        // strace counts each call in each thread: the run's own thread's.
        std::map<std::string, int> before;
        std::map<std::string, int> within;
        bool in_window = false;
        std::string main_thread;
        std::istringstream lines(read_file(trace));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string pid, call;
            words >> pid >> call;
            if (main_thread.empty()) main_thread = pid;
            if (pid != main_thread) continue;
            call = call.substr(0, call.find('('));
            if (contains(line, program.window_starts)) in_window = true;
            if (contains(line, ".velk-tmp-")) break;
            ++(in_window ? within : before)[call];
        }
        ASSERT_TRUE(in_window);
        int stops = 0;
        for (const char* call : {"mkdir", "openat", "newfstatat", "statx", "fcntl", "close", "statfs", "access",
                                 "getdents64", "read", "unlink", "unlinkat"}) {
            for (int n = 1; n <= within[call]; ++n) {
                const int when = before[call] + n;
                SCOPED_TRACE(std::string("SIGINT at ") + call + " number " + std::to_string(when));
                start_over();
                const RunResult r = run(under_strace(call, "INT", when, program.argv), program.input, program.options);
                EXPECT_EQ(r.signal, SIGINT) << r.status << r.err;
                EXPECT_EQ(exists(made) ? list_tree(made) : std::vector<std::string>{}, program.folders_at_start)
                    << r.err;
                ++stops;
            }
        }
        EXPECT_GT(stops, 5);
    }
}

// ---- what a failed clean-up leaves is named -----------------------------------------

// A file whose SHA-256 is not the kit's stops the run; the removal of its
// temporary files fails (EIO on one unlink after another): the run ends
// with status 1, and every temporary file left in DEST is named.
TEST(RunRecord, ATemporaryFileACleanUpLeavesIsNamed) {
    Site site;
    // The last stored byte belongs to the kit's last file.
    std::string last_volume;
    for (int n = 1; exists(site.kits[0] + "/VOL" + std::to_string(n) + ".DAT"); ++n)
        last_volume = site.kits[0] + "/VOL" + std::to_string(n) + ".DAT";
    std::string bytes = read_file(last_volume);
    bytes.back() ^= 0x10;
    write_file(last_volume, bytes);
    int left = 0;
    for (int at = 1; at <= 3; ++at) {
        SCOPED_TRACE("unlink number " + std::to_string(at) + " fails");
        std::filesystem::remove_all(site.dest);
        RunOptions o = site.options();
        o.env["LD_PRELOAD"] = FAULT_SHIM;
        o.env["ASAN_OPTIONS"] = o.env["ASAN_OPTIONS"].value_or("") + ":verify_asan_link_order=0";
        o.env["VELK_FAULT_OP"] = "unlink";
        o.env["VELK_FAULT_AT"] = std::to_string(at);
        const RunResult r = site.kittool({"extract", site.kits[0], site.dest}, o);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "SHA-256")) << r.err;
        for (const std::string& name : run_leftovers(site.dest)) {
            EXPECT_TRUE(contains(name, ".velk-tmp-")) << name;
            EXPECT_TRUE(contains(r.err, site.dest + "/" + name)) << r.err;
            ++left;
        }
    }
    EXPECT_GT(left, 0);
}

}  // namespace
