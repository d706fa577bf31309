#include "kittool/extract/run.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

#include "kit/file_pass.h"
#include "kit/pending_output.h"
#include "kit/safe_write.h"
#include "kit/stop_signals.h"
#include "kit/undo_journal.h"
#include "kittool/checksums.h"
#include "kittool/error.h"
#include "kittool/progress.h"
#include "kittool/sha256_thread.h"

namespace kittool {

// What a stop signal made of the run, said after the undo journal has run.
void extract_stopped(int) noexcept {
    static constexpr char kUndone[] = "kittool extract: interrupted; the destination is as it was\n";
    static constexpr char kNotUndone[] = "kittool extract: interrupted; the destination could not be put back whole\n";
    static constexpr char kTooLate[] =
        "kittool extract: interrupted after every file was in place: the run is complete\n";
    const char* text = kUndone;
    std::size_t size = sizeof kUndone - 1;
    if (undo::committed()) {
        text = kTooLate;
        size = sizeof kTooLate - 1;
    } else if (undo::run_all_failed()) {
        text = kNotUndone;
        size = sizeof kNotUndone - 1;
    }
    // After a progress line, on a line of its own.
    if (progress_line_shown()) {
        [[maybe_unused]] ssize_t nl = ::write(STDERR_FILENO, "\n", 1);
    }
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, size);
}

namespace {

// Files whose digest may be pending at once: each holds a descriptor, and a
// kit may have hundreds of files.
constexpr std::size_t kMaxDigestsPending = 8;

class ChunkObserver : public VolumeEndWatch {
public:
    ChunkObserver(const VolumeSet& volumes, const ChunkCallback& on_chunk, const std::string& target,
                  DigestFeed* feed)
        : VolumeEndWatch(volumes), on_chunk_(on_chunk), target_(target), feed_(feed) {}
    void writing(std::int32_t, std::int64_t, std::size_t n) override {
        if (on_chunk_) on_chunk_(static_cast<std::int64_t>(n), target_);
        if (feed_ != nullptr) feed_->chunk(n);
    }

private:
    const ChunkCallback& on_chunk_;
    const std::string& target_;
    DigestFeed* feed_;
};

std::string because(int error) { return error != 0 ? std::strerror(error) : "unknown error"; }

// Copies the file `from` into `to` (a new file, created beside `from`);
// false (errno) when it cannot.
bool copy_into(const std::string& from, fsys::PendingFile& to) {
    fsys::InputFile in;
    if (!in.open_exactly(from)) return false;
    std::uint8_t buffer[65536];
    for (;;) {
        const long n = in.read(buffer, sizeof buffer);
        if (n < 0) return false;
        if (n == 0) break;
        if (to.write_through(buffer, static_cast<std::size_t>(n)) != n) return false;
    }
    return to.finish(false);
}

}  // namespace

RunOutcome carry_out(const ExtractPlan& plan, VolumeSet& volumes, const ReportingOpener& opener,
                     fsys::Durability durability, const ChunkCallback& on_chunk, const ReceiptWrite* receipt,
                     const fsys::Beneath* tree) {
    RunOutcome outcome;
    outcome.digests.resize(plan.files.size());
    outcome.unchanged.resize(plan.files.size());
    outcome.kept.resize(plan.files.size());
    // Declared first, so it is rolled back last: the temporary files must
    // be gone before the directories made for them can be removed.
    fsys::Transaction transaction(plan.destination, durability, receipt != nullptr ? receipt->state_dir : "");
    // Started with the first file: every file's digest goes into the receipt.
    std::optional<Sha256Thread> digests;
    // Files (into plan.files) whose digest is due, with their checks.
    std::deque<std::pair<std::size_t, std::unique_ptr<DigestCheck>>> hashing;
    std::vector<std::string> spans(plan.files.size());  // where each file's bytes were read, for its digest
    std::vector<std::unique_ptr<fsys::PendingFile>> staged;  // by plan.files; none for an unchanged file
    fsys::PendingFile receipt_file;
    FilePass pass;  // one buffer and one expander for every file
    auto fail = [&](std::string error) {
        // Every temporary file that cannot be removed is named.
        auto discard = [&outcome](fsys::PendingFile& file) {
            if (file.discard()) return;
            outcome.left_behind.push_back(file.temporary_path() + ": " + because(errno));
            outcome.restored = false;
        };
        for (const auto& file : staged)
            if (file) discard(*file);
        staged.clear();
        discard(receipt_file);
        if (!transaction.rollback()) outcome.restored = false;
        const std::vector<std::string>& left = transaction.left_behind();
        outcome.left_behind.insert(outcome.left_behind.end(), left.begin(), left.end());
        outcome.error = std::move(error);
        return outcome;
    };
    // Why the digest of plan.files[i] fails the run, "" when it is the
    // kit's; nothing when it is not done and `wait` is false.
    auto judge = [&](std::size_t i, DigestCheck& check, bool wait) -> std::optional<std::string> {
        const PlannedFile& f = plan.files[i];
        std::optional<DigestResult> result = wait ? std::optional<DigestResult>(check.result()) : check.result_if_done();
        if (!result) return std::nullopt;
        std::optional<std::string> got;
        try {
            got = hex_of(std::move(*result));
        } catch (const KitToolError& e) {
            return f.target + ": " + e.what();
        }
        outcome.digests[i] = *got;
        if (f.digest.empty() || *got == f.digest) return std::string();
        return f.target + ": its SHA-256 is " + *got + ", the kit's " + kChecksumName + " gives " + f.digest + " (" +
               spans[i] + ")";
    };

    for (const std::string& directory : plan.new_directories) {
        if (!transaction.make_directories(directory))
            return fail("cannot create the directory " + directory + ": " + because(errno));
    }

    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        if (f.action == FileAction::unchanged || f.action == FileAction::kept) {
            staged.push_back(nullptr);
            continue;
        }
        // Held with the others from the start, so that a failure removes
        // its temporary file before the directories are taken away.
        staged.push_back(std::make_unique<fsys::PendingFile>());
        fsys::PendingFile& file = *staged.back();
        if (!file.create(f.target)) return fail("cannot create a file beside " + f.target + ": " + because(errno));
        std::unique_ptr<DigestCheck> check;
        try {
            if (!digests) digests.emplace();
            check = std::make_unique<DigestCheck>(*digests, digests->add(file.descriptor()), file.descriptor());
        } catch (const std::exception& e) {
            return fail(f.target + ": " + e.what());
        }
        PendingOutput out(file);
        ChunkObserver observer(volumes, on_chunk, f.target, &check->feed());
        const PassResult r = pass.extract_file(volumes, *f.record, out, observer);
        if (const int error = out.settle(); error != 0) return fail("cannot write " + f.target + ": " + because(error));
        if (r.error != PassError::none)
            return fail(f.target + ": " + pass_problem(r, *f.record, volumes, opener, observer) + " (" +
                        span_of(*f.record, observer, volumes.prefix()) + ")");
        check->complete();
        hashing.emplace_back(i, std::move(check));
        spans[i] = span_of(*f.record, observer, volumes.prefix());
        // Its bytes start for the disk now, while the next files are
        // written, so that the one flush at the end is short.
        file.start_writeback();
        // The transaction flushes every file to the disk at once.
        if (!file.finish(false)) return fail("cannot write " + f.target + ": " + because(errno));
        // Digests come in the order the files were written: a wrong one
        // stops the run as soon as it is known.
        while (!hashing.empty()) {
            const std::optional<std::string> problem =
                judge(hashing.front().first, *hashing.front().second, hashing.size() > kMaxDigestsPending);
            if (!problem) break;
            if (!problem->empty()) return fail(*problem);
            hashing.pop_front();
        }
    }
    volumes.close();

    // The last digests first: those the digest thread has not begun are
    // taken here while it works through the first ones. A wrong one is
    // named in the order of the files.
    std::vector<std::string> problems(hashing.size());
    for (std::size_t k = hashing.size(); k-- > 0;)
        problems[k] = judge(hashing[k].first, *hashing[k].second, true).value_or(std::string());
    for (const std::string& problem : problems)
        if (!problem.empty()) return fail(problem);

    // A file found the same as the one that stands at its name is not put
    // in place: the one there stays, untouched.
    for (std::size_t i = 0; i < staged.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        if (f.action == FileAction::unchanged) {
            outcome.unchanged[i] = true;
        } else if (!f.standing_digest.empty() && f.standing_digest == outcome.digests[i]) {
            outcome.unchanged[i] = true;
            staged[i].reset();
        } else if (f.keep_if_different) {
            outcome.kept[i] = true;
            staged[i].reset();
        } else if (!f.may_replace) {
            return fail(not_the_kits(f.target));
        }
        if (f.action == FileAction::kept) outcome.kept[i] = true;
    }

    const std::string dest_slash = plan.destination.ends_with('/') ? plan.destination : plan.destination + "/";
    // DEST's own part of a name, when it is reached from DEST's descriptor.
    auto relative_of = [&](const std::string& target) -> std::optional<std::string> {
        if (tree == nullptr || !target.starts_with(dest_slash)) return std::nullopt;
        return target.substr(dest_slash.size());
    };
    // The folders were checked before the run; one swapped for a link
    // while the files were written stops it here, before any file takes
    // its name through it (its temporary files go with the rollback).
    for (std::size_t i = 0; i < staged.size(); ++i) {
        const std::optional<std::string> relative = staged[i] ? relative_of(plan.files[i].target) : std::nullopt;
        if (!relative || !tree->is_open()) continue;
        const std::size_t slash = relative->rfind('/');
        fsys::BeneathFault fault;
        if (!tree->folder(slash == std::string::npos ? "" : relative->substr(0, slash), fault))
            return fail("cannot put " + plan.files[i].target + " in place: " + below(plan.destination, fault.at) +
                        fsys::beneath_fault_text(fault));
    }

    // The user's versions of the files about to be replaced or taken away
    // are copied beside them, as new files of the run: a rollback takes
    // the copies away again with everything else.
    std::vector<std::unique_ptr<fsys::PendingFile>> copies;
    for (const KeptCopy& copy : plan.kept_copies) {
        const auto replaced = std::find_if(plan.files.begin(), plan.files.end(),
                                           [&](const PlannedFile& f) { return f.target == copy.of; });
        if (replaced != plan.files.end() && !staged[static_cast<std::size_t>(replaced - plan.files.begin())]) continue;
        copies.push_back(std::make_unique<fsys::PendingFile>());
        if (!copies.back()->create(copy.as) || !copy_into(copy.of, *copies.back()))
            return fail("cannot keep a copy of " + copy.of + " as " + copy.as + ": " + because(errno));
        outcome.kept_copies.push_back(copy);
    }

    // Every file is complete and sound: now they go in together, once the
    // record of what they replace is on the disk.
    std::vector<fsys::PendingFile*> files;
    for (const auto& file : copies) files.push_back(file.get());
    for (const auto& file : staged)
        if (file) files.push_back(file.get());
    if (!transaction.prepare(files, plan.removals))
        return fail("cannot write the record of this run into " + plan.destination + ": " + because(errno));
    for (const auto& file : copies)
        if (!transaction.commit(*file)) return fail("cannot put " + file->final_path() + " in place: " + because(errno));
    for (std::size_t i = 0; i < staged.size(); ++i) {
        if (staged[i] && !transaction.commit(*staged[i]))
            return fail("cannot put " + plan.files[i].target + " in place: " + because(errno));
    }
    for (const std::string& gone : plan.removals) {
        bool removed = false;
        if (const std::optional<std::string> relative = relative_of(gone)) {
            fsys::BeneathFault fault;
            const std::optional<fsys::BeneathPlace> place = tree->place(*relative, fault);
            if (!place)
                return fail("cannot remove " + gone + ": " + below(plan.destination, fault.at) +
                            fsys::beneath_fault_text(fault));
            removed = transaction.remove(gone, *place);
        } else {
            removed = transaction.remove(gone);
        }
        if (!removed) return fail("cannot remove " + gone + ": " + because(errno));
    }
    // The receipt last: it holds the stat signatures of the files in place.
    if (receipt != nullptr) {
        if (!transaction.make_directories(receipt->state_dir))
            return fail("cannot create the state directory " + receipt->state_dir + ": " + because(errno) +
                        " (--state-dir DIR or KITTOOL_STATE_DIR names another)");
        const std::string text = receipt->text(outcome);
        bool written = receipt_file.create(receipt->path);
        if (written) {
            receipt_file.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            written = receipt_file.finish(false) && transaction.commit_late(receipt_file);
        }
        if (!written) return fail("cannot write the receipt " + receipt->path + ": " + because(errno));
    }
    if (!transaction.seal())
        return fail("cannot complete the run in " + plan.destination + " (flush to the disk, remove its record): " +
                    because(errno));
    if (!transaction.keep()) outcome.left_behind = transaction.left_behind();
    // The directories emptied by the removals go once their kept-back
    // copies have gone; one that still holds something stays.
    for (const std::string& directory : plan.emptied_directories) {
        if (const std::optional<std::string> relative = relative_of(directory)) {
            fsys::BeneathFault fault;
            if (!tree->remove_folder_if_empty(*relative, fault))
                outcome.left_behind.push_back(below(plan.destination, fault.at) + fsys::beneath_fault_text(fault));
        } else if (!fsys::remove_directory_if_empty(directory)) {
            outcome.left_behind.push_back(directory + ": " + because(errno));
        }
    }
    outcome.done = true;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (outcome.unchanged[i] || outcome.kept[i]) continue;
        ++outcome.files;
        outcome.bytes += plan.files[i].record->output_size;
    }
    outcome.removed = static_cast<std::int64_t>(plan.removals.size());
    return outcome;
}

}  // namespace kittool
