// The record on disk of a run that is putting files in place: written
// whole (beside, flushed, renamed in) into DEST/.velk-journal before the
// first of its renames, and removed at its commit point, once every file is
// in place. It names every file the run creates, every file it replaces
// with the kept-back copy of the old one, its temporary files and the
// directories it made. A run killed in between (kill -9, a crash, a power
// loss) leaves it behind; the next run into DEST finds it before it clears,
// checks or writes anything, and rolls the interrupted run back: replaced
// files put back from their kept-back copies, created files, temporary files
// and empty directories made removed, and the record itself last. A
// kept-back copy is never removed while it is the only copy of a file to
// put back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fsys {

inline constexpr std::string_view kJournalName = ".velk-journal";

struct JournalEntry {
    enum class Kind : char {
        temporary = 'T',  // a temporary file of the run
        created = 'C',    // a file the run puts where nothing stood
        replaced = 'R',   // a file the run replaces; `kept` holds the old one meanwhile
        directory = 'D',  // a directory the run made
    };
    Kind kind;
    std::string path;  // a system name
    std::string kept;  // for `replaced`
};

// DEST/.velk-journal for a system name DEST.
std::string journal_path(std::string_view destination);

// Writes the record of a run into DEST, flushed to the disk with its
// directory when `sync`. False (errno) when it cannot be.
bool write_journal(std::string_view destination, const std::vector<JournalEntry>& entries, bool sync);

struct Recovery {
    bool found = false;                 // a record of an interrupted run was there
    int put_back = 0;                   // replaced files put back
    int removed = 0;                    // files the interrupted run had put in place, removed
    std::vector<std::string> problems;  // what could not be undone, naming the file; the record then stays
};

// Finds the record of an interrupted run in DEST and rolls that run back.
// Nothing at all when there is none.
Recovery recover_interrupted_run(std::string_view destination);

}  // namespace fsys
