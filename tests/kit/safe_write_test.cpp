// The safe-write layer on a real temporary tree: only whole files stand
// under final names, links at a name are replaced and never followed, modes
// follow the umask, and every undo step (discard, cleanup, rollback, the
// leftovers of a killed run) puts the tree back as it was.
#include "kit/run_journal.h"
#include "kit/safe_write.h"
#include "kit/undo_journal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

namespace {

using testing_support::exists;
using testing_support::list_tree;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::UmaskGuard;
using testing_support::write_file;

using Tree = std::vector<std::string>;

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Writes `bytes` half through the buffer and half through the descriptor,
// and finishes the file.
void fill(fsys::PendingFile& f, const std::string& bytes) {
    const std::size_t half = bytes.size() / 2;
    for (std::size_t i = 0; i < half; ++i) f.put(static_cast<std::uint8_t>(bytes[i]));
    ASSERT_EQ(f.write_through(bytes.data() + half, bytes.size() - half), static_cast<long>(bytes.size() - half));
    ASSERT_TRUE(f.finish());
}

TEST(SafeWrite, OnlyTheCommittedFileReachesTheFinalName) {
    TempDir tmp;
    write_file(tmp / "old", "older version");
    const std::string bytes(200000, 'n');
    for (const char* name : {"new", "old"}) {
        SCOPED_TRACE(name);
        fsys::PendingFile f;
        ASSERT_TRUE(f.create(tmp / name));
        EXPECT_EQ(f.final_path(), tmp / name);
        // A plain temporary name beside the final one, derived from it.
        EXPECT_EQ(f.temporary_path().rfind(tmp / (std::string(".") + name + ".velk-tmp-"), 0), 0u);
        EXPECT_EQ(f.temporary_path().size(), (tmp / name).size() + 17);
        fill(f, bytes);
        // Until the rename, the final name holds what it held.
        if (std::string(name) == "old") EXPECT_EQ(read_file(tmp / "old"), "older version");
        else EXPECT_FALSE(exists(tmp / "new"));
        ASSERT_TRUE(f.commit());
        EXPECT_EQ(read_file(tmp / name), bytes);
    }
    EXPECT_EQ(list_tree(tmp.path()), (Tree{"new", "old"}));
}

// Bytes put one at a time, written into reserved room and handed over in
// runs, mixed and across the buffer's end, arrive in order.
TEST(SafeWrite, WritesBeyondItsBufferInEveryWay) {
    TempDir tmp;
    std::string wanted;
    for (std::size_t i = 0; i < 3 * fsys::PendingFile::kBufferSize + 17; ++i)
        wanted += static_cast<char>(i * 7 % 251);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(wanted.data());
    fsys::PendingFile f;
    ASSERT_TRUE(f.create(tmp / "out"));
    f.write(bytes, 1000);
    for (std::size_t i = 1000; i < 2000; ++i) f.put(bytes[i]);
    std::uint8_t* room = f.reserve(ByteSink::kMinReserve);
    std::copy(bytes + 2000, bytes + 2000 + ByteSink::kMinReserve, room);
    f.commit(ByteSink::kMinReserve);
    std::size_t done = 2000 + ByteSink::kMinReserve;
    ASSERT_EQ(f.write_through(bytes + done, 70000), 70000);  // straight through, after what is buffered
    done += 70000;
    f.write(bytes + done, wanted.size() - done);
    ASSERT_TRUE(f.finish());
    EXPECT_FALSE(f.failed());
    ASSERT_TRUE(f.commit());
    EXPECT_EQ(read_file(tmp / "out"), wanted);
}

TEST(SafeWrite, ModesFollowTheUmaskWithoutWriteBits) {
    const std::vector<std::pair<mode_t, unsigned>> cases = {{022, 0444}, {077, 0400}, {002, 0444}, {027, 0440}};
    for (const auto& [mask, wanted] : cases) {
        SCOPED_TRACE(mask);
        UmaskGuard guard(mask);
        TempDir tmp;
        fsys::PendingFile f;
        ASSERT_TRUE(f.create(tmp / "f"));
        fill(f, "x");
        ASSERT_TRUE(f.commit());
        EXPECT_EQ(mode_of(tmp / "f"), wanted);
        fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
        ASSERT_TRUE(t.make_directories(tmp / "d/e"));
        ASSERT_TRUE(t.seal());
        t.keep();
        EXPECT_EQ(mode_of(tmp / "d/e"), 0777u & ~mask);
    }
}

TEST(SafeWrite, ALinkAtTheNameIsReplacedNeverFollowed) {
    struct Case {
        const char* what;
        bool target_exists;
        bool transaction;
    };
    const Case cases[] = {{"link to a file", true, false},
                          {"dangling link", false, false},
                          {"link to a file, in a transaction", true, true},
                          {"dangling link, in a transaction", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        ASSERT_EQ(::mkdir((tmp / "d").c_str(), 0755), 0);
        if (c.target_exists) {
            write_file(tmp / "target", "target bytes");
            ::chmod((tmp / "target").c_str(), 0644);
        }
        ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "d/f").c_str()), 0);
        {
            fsys::PendingFile f;
            ASSERT_TRUE(f.create(tmp / "d/f"));
            fill(f, "new bytes");
            fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
            ASSERT_TRUE(c.transaction ? t.commit(f) : f.commit());
            EXPECT_FALSE(is_link(tmp / "d/f"));
            EXPECT_EQ(read_file(tmp / "d/f"), "new bytes");
            if (c.transaction) {
                // Rolled back: the link itself is back.
                ASSERT_TRUE(t.rollback());
                EXPECT_TRUE(is_link(tmp / "d/f"));
            }
        }
        if (c.target_exists) {
            EXPECT_EQ(read_file(tmp / "target"), "target bytes");
            EXPECT_EQ(mode_of(tmp / "target"), 0644u);
        } else {
            EXPECT_FALSE(exists(tmp / "target"));
        }
        EXPECT_EQ(list_tree(tmp / "d"), Tree{"f"});
    }
}

TEST(SafeWrite, WhatIsNotCommittedIsRemoved) {
    TempDir tmp;
    write_file(tmp / "f", "old");
    {
        fsys::PendingFile f;
        ASSERT_TRUE(f.create(tmp / "f"));
        f.write_through("partial", 7);
        // Not finished: nothing can be committed.
        EXPECT_FALSE(f.commit());
    }
    {
        fsys::PendingFile f;
        ASSERT_TRUE(f.create(tmp / "f"));
        fill(f, "whole");
        f.discard();
        EXPECT_FALSE(f.commit());
    }
    EXPECT_EQ(list_tree(tmp.path()), Tree{"f"});
    EXPECT_EQ(read_file(tmp / "f"), "old");

    // Refused outright: a name ending in a separator, a missing directory,
    // a name too long to carry the temporary tag.
    fsys::PendingFile f;
    EXPECT_FALSE(f.create(tmp / "d/"));
    EXPECT_FALSE(f.create(tmp / "missing/f"));
    EXPECT_FALSE(f.create(tmp / std::string(250, 'x')));
    EXPECT_EQ(list_tree(tmp.path()), Tree{"f"});
}

// A signal handler that runs the cleanup and dies of the signal, as the
// programs' handlers do; the child is stopped while its file is pending.
TEST(SafeWrite, CleanupFromASignalHandlerRemovesPendingFiles) {
    TempDir tmp;
    write_file(tmp / "f", "old");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        struct sigaction sa {};
        sa.sa_handler = [](int sig) {
            undo::run_all();
            ::signal(sig, SIG_DFL);
            ::raise(sig);
        };
        ::sigaction(SIGTERM, &sa, nullptr);
        fsys::PendingFile a;
        fsys::PendingFile b;
        fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
        if (!t.make_directories(tmp / "made/deeper") || !a.create(tmp / "f") || !b.create(tmp / "made/deeper/g"))
            ::_exit(1);
        a.write_through("new", 3);
        b.write_through("new", 3);
        if (!b.finish() || !t.commit(b)) ::_exit(1);
        if (::write(ready[1], "r", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(list_tree(tmp.path()), Tree{"f"});
    EXPECT_EQ(read_file(tmp / "f"), "old");
}

TEST(SafeWrite, TransactionRollsBackOrKeepsEverything) {
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "rolled back");
        TempDir tmp;
        write_file(tmp / "old", "old bytes");
        ASSERT_EQ(::chmod((tmp / "old").c_str(), 0444), 0);
        {
            fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
            ASSERT_TRUE(t.make_directories(tmp / "a/b"));
            ASSERT_TRUE(t.make_directories(tmp / "a/c/"));
            fsys::PendingFile f, g, h;
            ASSERT_TRUE(f.create(tmp / "old"));
            ASSERT_TRUE(g.create(tmp / "a/b/new"));
            ASSERT_TRUE(h.create(tmp / "a"));
            fill(f, "new old");
            fill(g, "new");
            fill(h, "in the way");
            ASSERT_TRUE(t.commit(f));
            ASSERT_TRUE(t.commit(g));
            EXPECT_FALSE(t.commit(h));  // a directory stands there
            EXPECT_EQ(errno, EISDIR);
            EXPECT_EQ(read_file(tmp / "old"), "new old");
            if (keep) {
                ASSERT_TRUE(t.seal());
                ASSERT_TRUE(t.keep());
            }
            // Otherwise the destructor rolls back.
        }
        if (keep) {
            EXPECT_EQ(list_tree(tmp.path()), (Tree{"a", "a/b", "a/b/new", "a/c", "old"}));
            EXPECT_EQ(read_file(tmp / "old"), "new old");
        } else {
            EXPECT_EQ(list_tree(tmp.path()), Tree{"old"});
            EXPECT_EQ(read_file(tmp / "old"), "old bytes");
            EXPECT_EQ(mode_of(tmp / "old"), 0444u);
        }
    }
}

TEST(SafeWrite, MakeDirectoriesStopsAtAFileInTheWay) {
    TempDir tmp;
    write_file(tmp / "file", "x");
    fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
    EXPECT_FALSE(t.make_directories(tmp / "file/below"));
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_TRUE(t.rollback());
    EXPECT_EQ(list_tree(tmp.path()), Tree{"file"});
}

// What a killed run leaves: its temporary files go, a kept-back file goes
// when its final name holds a file and comes back when it does not, and
// nothing else is touched.
TEST(SafeWrite, LeftoversOfAKilledRunAreCleared) {
    TempDir tmp;
    write_file(tmp / "a", "new a");
    write_file(tmp / ".a.velk-tmp-Ab3xYz", "partial a");
    write_file(tmp / ".a.velk-old-Qw12er", "old a");
    write_file(tmp / ".b.velk-old-Qw12er", "old b");  // b itself was moved away
    write_file(tmp / ".ab.velk-tmp-Ab3xYz", "another file's");
    write_file(tmp / ".a.velk-tmp-short", "not ours");
    write_file(tmp / ".a.velk-tmp-Ab3x-z", "not ours");
    ASSERT_EQ(::mkdir((tmp / ".a.velk-tmp-Dir123").c_str(), 0755), 0);
    fsys::remove_leftovers(tmp / "a");
    fsys::remove_leftovers(tmp / "b");
    EXPECT_EQ(list_tree(tmp.path()), (Tree{".a.velk-tmp-Ab3x-z", ".a.velk-tmp-Dir123", ".a.velk-tmp-short",
                                           ".ab.velk-tmp-Ab3xYz", "a", "b"}));
    EXPECT_EQ(read_file(tmp / "a"), "new a");
    EXPECT_EQ(read_file(tmp / "b"), "old b");
}

}  // namespace

namespace {

// Removals and a file committed late (a receipt, written once the others
// are in) belong to the run like any other file: a rollback puts a removed
// file back and takes the late one away; after the commit point the
// removed files are gone with no copy left; and the record of the run
// names both, so the next run after a kill undoes them too.
TEST(SafeWrite, RemovalsAndALateFileAreAllOrNothing) {
    enum class End { rolled_back, kept, killed };
    for (End end : {End::rolled_back, End::kept, End::killed}) {
        SCOPED_TRACE(static_cast<int>(end));
        TempDir tmp;
        write_file(tmp / "gone", "to be removed");
        write_file(tmp / "stays", "untouched");
        {
            fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
            fsys::PendingFile f, late;
            ASSERT_TRUE(f.create(tmp / "new"));
            fill(f, "new");
            ASSERT_TRUE(t.prepare({&f}, {tmp / "gone"}));
            ASSERT_TRUE(t.commit(f));
            ASSERT_TRUE(t.remove(tmp / "gone"));
            EXPECT_FALSE(exists(tmp / "gone"));
            ASSERT_TRUE(t.make_directories(tmp / "state"));
            ASSERT_TRUE(late.create(tmp / "state/receipt"));
            fill(late, "receipt");
            ASSERT_TRUE(t.commit_late(late));
            if (end == End::kept) {
                ASSERT_TRUE(t.seal());
                ASSERT_TRUE(t.keep());
            } else if (end == End::killed) {
                // The next run finds the record and undoes what it names.
                const fsys::Recovery r = fsys::recover_interrupted_run(tmp.path());
                EXPECT_TRUE(r.found);
                EXPECT_EQ(r.problems, std::vector<std::string>{});
                EXPECT_EQ(r.put_back, 1);
                EXPECT_EQ(r.removed, 2);
                EXPECT_EQ(list_tree(tmp.path()), (Tree{"gone", "stays"}));
                EXPECT_EQ(read_file(tmp / "gone"), "to be removed");
                // The rollback that follows finds nothing left to undo.
            }
        }
        if (end == End::kept) {
            EXPECT_EQ(list_tree(tmp.path()), (Tree{"new", "state", "state/receipt", "stays"}));
        } else {
            EXPECT_EQ(list_tree(tmp.path()), (Tree{"gone", "stays"}));
            EXPECT_EQ(read_file(tmp / "gone"), "to be removed");
        }
    }
}

TEST(SafeWrite, OnlyAnnouncedRemovalsAreTaken) {
    TempDir tmp;
    write_file(tmp / "file", "bytes");
    fsys::Transaction t(tmp.path(), fsys::Durability::unsynced);
    ASSERT_TRUE(t.prepare({}, {}));
    EXPECT_FALSE(t.remove(tmp / "file"));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(read_file(tmp / "file"), "bytes");
}

}  // namespace

namespace {

// A run's record is judged entry by entry, by its names alone, before
// anything on disk is looked at: plain names below DEST, names alone of
// this destination's in the state folder, and only the temporary and
// kept-back names the safe writes make for their own file.
TEST(RunRecord, EntriesAreJudgedByTheirNames) {
    using K = fsys::JournalEntry::Kind;
    using W = fsys::JournalPlace;
    const std::string suffix = "-0123456789abcdef.json";
    struct Case {
        fsys::RecordedEntry entry;
        bool acted_on;
    };
    const Case cases[] = {
        {{K::temporary, W::destination, "base/.a.txt.velk-tmp-Ab3xYz", ""}, true},
        {{K::temporary, W::destination, "base/a.txt", ""}, false},
        {{K::created, W::destination, "base/a.txt", ""}, true},
        {{K::created, W::destination, "base/a.txt", "base/.a.txt.velk-old-Qw12er"}, false},
        {{K::directory, W::destination, "base/sub", ""}, true},
        {{K::directory, W::destination, "base/..", ""}, false},
        {{K::replaced, W::destination, "base/a.txt", "base/.a.txt.velk-old-Qw12er"}, true},
        {{K::replaced, W::destination, "base/a.txt", "base/b.txt"}, false},
        {{K::replaced, W::destination, "base/a.txt", "other/.a.txt.velk-old-Qw12er"}, false},
        {{K::replaced, W::destination, "base/a.txt", "base/.b.txt.velk-old-Qw12er"}, false},
        {{K::replaced, W::destination, "base/a.txt", "base/.a.txt.velk-tmp-Qw12er"}, false},
        {{K::replaced, W::destination, "base/a.txt", "base/.a.txt.velk-old-Qw12e"}, false},
        {{K::replaced, W::state, "K" + suffix, ".K" + suffix + ".velk-old-Qw12er"}, true},
        {{K::temporary, W::state, ".K" + suffix + ".velk-tmp-Ab3xYz", ""}, true},
        {{K::created, W::state, "other.json", ""}, false},
        {{K::created, W::state, suffix, ""}, false},
        {{K::created, W::state, "sub/K" + suffix, ""}, false},
        {{K::directory, W::state, "K" + suffix, ""}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fsys::recorded_entry_problem(c.entry, suffix).empty(), c.acted_on) << c.entry.path << " " << c.entry.kept;
}

// Only a record this system writes is read; what it writes reads back the same.
TEST(RunRecord, OnlyWholeRecordsAreRead) {
    fsys::RunRecord record;
    record.committed = true;
    record.state_dir = "/var/lib/kittool";
    record.entries = {{fsys::JournalEntry::Kind::created, fsys::JournalPlace::destination, "a b\n", ""},
                      {fsys::JournalEntry::Kind::replaced, fsys::JournalPlace::state, "K.json", ".K.json.velk-old-Qw12er"}};
    const std::string text = fsys::run_record_text(record);
    std::string problem;
    const std::optional<fsys::RunRecord> back = fsys::read_run_record(text, problem);
    ASSERT_TRUE(back) << problem;
    EXPECT_EQ(fsys::run_record_text(*back), text);
    EXPECT_TRUE(back->committed);
    EXPECT_EQ(back->entries.size(), 2u);
    const std::string refused[] = {
        text.substr(0, text.size() - 1),                              // cut in an entry
        "velk-journal 1\n" + text.substr(15),                         // another version
        std::string("velk-journal 2\nundo\0\0X\0D\0a\0\0", 28),       // no such kind
        std::string("velk-journal 2\nundo\0\0C\0S\0a.json\0\0", 33),  // a state entry, no state folder
        std::string("velk-journal 2\nundone\0\0", 23),                // no such phase
    };
    for (const std::string& t : refused) {
        problem.clear();
        EXPECT_FALSE(fsys::read_run_record(t, problem)) << t;
        EXPECT_FALSE(problem.empty());
    }
}

}  // namespace
