// The record on disk of a run that is putting files in place: written
// whole (beside, flushed, renamed in) into DEST/.velk-journal before the
// first of its renames. It names every file the run creates, every file it
// replaces or takes away with the kept-back copy of the old one, its
// temporary files and the directories it made. At its commit point the
// record is rewritten as committed, and it goes only once every kept-back
// copy it names is gone: a run killed at any point leaves it behind. The
// next run into DEST finds it before it clears, checks or writes anything.
// An interrupted run is rolled back (replaced files put back from their
// kept-back copies, created files, temporary files and empty directories
// made removed); a committed one has its clean-up finished (the kept-back
// copies removed); the record goes last. A kept-back copy is never removed
// while it is the only copy of a file to put back.
//
// The record is read as untrusted input: anyone who can write into DEST
// can write one. Before anything is undone every entry must be a plain
// name below DEST (the kit name rule's stored path), reached from DEST
// without following a link; a name in the run's state folder must be a
// single name of the run's kind; and every temporary and kept-back name
// must be one the safe writes make for its file. Otherwise nothing at all
// is changed and the record stays, naming the entry at fault.
#pragma once

#include "kit/beneath.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fsys {

inline constexpr std::string_view kJournalName = ".velk-journal";
// Far above the record of a 500-file run (a few lines of a path each):
// a larger file is no record this system wrote.
inline constexpr std::size_t kMaxJournalBytes = 4 << 20;

struct JournalEntry {
    enum class Kind : char {
        temporary = 'T',  // a temporary file of the run
        created = 'C',    // a file the run puts where nothing stood
        replaced = 'R',   // a file the run replaces or takes away; `kept` holds the old one meanwhile
        directory = 'D',  // a directory the run made
    };
    Kind kind;
    std::string path;  // a system name
    std::string kept;  // for `replaced`
};

// Where a recorded name lies.
enum class JournalPlace : char {
    destination = 'D',  // below DEST, relative to it
    state = 'S',        // in the state folder of the run, a name alone
};

// One entry of a record as it stands in the file.
struct RecordedEntry {
    JournalEntry::Kind kind;
    JournalPlace place;
    std::string path;
    std::string kept;
};

// The whole record as it stands in the file.
struct RunRecord {
    bool committed = false;              // past the commit point: only kept-back copies are left to remove
    std::string state_dir;               // the run's state folder (absolute) when an entry lies there
    std::vector<RecordedEntry> entries;  // oldest first
};

// The record's bytes, and the record read back from them: nothing when
// they are not a record this system writes (`problem` says why). Any name,
// a NUL excepted, may stand in a record: each field ends with one.
std::string run_record_text(const RunRecord& record);
std::optional<RunRecord> read_run_record(std::string_view text, std::string& problem);

// Why the recovery may not act on `entry` as its name stands, "" when it
// may: the names alone, before anything on disk is looked at. A name in
// the state folder must end with `state_suffix` (its temporary and
// kept-back copies follow their file).
std::string recorded_entry_problem(const RecordedEntry& entry, std::string_view state_suffix);

// DEST/.velk-journal for a system name DEST.
std::string journal_path(std::string_view destination);

// Writes the record of a run into DEST, flushed to the disk with its
// directory when `sync`. Every name must lie below DEST or in `state_dir`
// (EXDEV otherwise). False (errno) when it cannot be.
bool write_journal(std::string_view destination, std::string_view state_dir, bool committed,
                   const std::vector<JournalEntry>& entries, bool sync);

// Where the recovery may act besides DEST: the running program's state
// folder and the ending of the names in it that belong to DEST.
struct RecoveryScope {
    std::string state_dir;     // absolute; empty when the program keeps none
    std::string state_suffix;  // every name in the state folder the run may act on ends so
    // The links below DEST its installations recorded when they were made
    // (the user's own, from the receipts in the state folder, never from
    // the record): the recovery's walk follows them as every later run
    // does, while they lead where they led.
    std::vector<KnownLink> known_links;
};

struct Recovery {
    bool found = false;                 // a record of an interrupted run was there
    bool committed = false;             // it had passed its commit point: its clean-up was finished
    int put_back = 0;                   // replaced files put back
    int removed = 0;                    // files the interrupted run had put in place, removed
    int cleaned = 0;                    // kept-back copies removed (a committed run)
    std::string refused_entry;          // the entry that may not be acted on; nothing was changed
    std::string refused_reason;         // why, in words
    std::vector<std::string> problems;  // what could not be undone, naming the file; the record then stays
};

// Finds the record of an interrupted run in DEST and rolls that run back,
// or finishes the clean-up of a committed one. Nothing at all when there
// is none.
Recovery recover_interrupted_run(std::string_view destination, const RecoveryScope& scope = {});

}  // namespace fsys
