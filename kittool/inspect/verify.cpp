/*
 * Implements `kittool verify`: opens the kit, then passes every catalog file through the
 * installer's extraction code by way of VolumeChecker, into outputs that only count or hash the
 * bytes. FileWatch follows each pass and measures any bytes read at or past the start of the next
 * file in storage order; such a read makes the file a fault even when the pass itself succeeded.
 * When SHA256.SUM is present and readable, digests are matched with its lines, and lines left over
 * or malformed are faults too. File faults, bad lines, an unreadable manifest and volume conflicts
 * all feed one summary line and exit status 1.
 */
#include "kittool/inspect/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <set>

#include <unistd.h>

#include "kit/counting_sink.h"
#include "kit/codepage.h"
#include "kit/file_pass.h"
#include "kittool/checksums.h"
#include "kittool/error.h"
#include "kittool/hashing_output.h"
#include "kittool/kit_reader.h"
#include "kittool/kit_sources.h"
#include "kittool/option_parser.h"
#include "kittool/progress.h"
#include "kittool/shown_text.h"

namespace kittool {

const char kVerifyUsage[] =
    "usage: kittool verify [-q] [--volumes SOURCE]... [KITDIR]\n"
    "\n"
    "Tests the kit in KITDIR (default: the current directory) the way the\n"
    "installer would install it, without installing anything: reads the\n"
    "catalog, then every file's stored bytes from the volume files (going on\n"
    "at byte 0 of the next volume wherever one ends), expands every compressed\n"
    "file with the installer's expander, and compares each size with the one\n"
    "the catalog gives. A file whose bytes are read at or past the place where\n"
    "the next file in storage order starts is at fault: the volume it left is\n"
    "shorter than the catalog implies (named, with the shortfall), or the\n"
    "catalog gives the two files overlapping places. When the kit has a\n"
    "SHA256.SUM (kittool build writes one), every file's installed bytes are\n"
    "checked against it, and a line of it that is malformed or names no file\n"
    "of the catalog is at fault; without one, only sizes can be checked, and\n"
    "the report says so. A volume file that is missing, unreadable or a\n"
    "directory is a fault, named with the file that needs it: no disk is\n"
    "asked for. One line per file, then a summary. On a terminal, a progress\n"
    "line on the standard error stream follows long runs.\n"
    "\n"
    "KITDIR may be a folder (which may hold the kit's disk images), a FAT12 or\n"
    "FAT16 disk image, or an archive (zip, 7z, tar with its compression, ISO\n"
    "9660) of the kit's files or of its disk images; the catalog and\n"
    "SHA256.SUM come from it. Volumes are looked for in KITDIR, then in each\n"
    "--volumes source, in any case; a volume found in two places with\n"
    "different bytes is a fault.\n"
    "\n"
    "options:\n"
    "  -q, --quiet  show only the faults, the notes on content and the summary;\n"
    "               no progress\n"
    "  --volumes SOURCE\n"
    "               look for volume files in SOURCE too, after KITDIR\n"
    "               (repeatable): a folder, a disk image or an archive\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 every file is sound, 1 a file, a volume or a line of\n"
    "SHA256.SUM is at fault, or the catalog, a disk image or an archive cannot\n"
    "be read, 2 usage error (a --volumes source that does not exist or cannot\n"
    "be read included).\n";

namespace {

// A failed check: not sound, the problem in words, and no digest.
FileCheck fault(std::string problem) { return FileCheck{false, std::move(problem), {}}; }

// Pluralizes the unit: 1 gives "1 byte", 0 or 2 give "0 bytes" and "2 bytes".
std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The file as the installer names it below the destination drive, in UTF-8
// as list shows it.
std::string shown_name(const Catalog& catalog, const FileRecord& file) {
    // The package's path and the file's name are joined as they stand, then converted and escaped
    // for the terminal.
    return shown_kit_text(catalog.packages[static_cast<std::size_t>(file.package)].path + file.name);
}

// Without a manifest to compare with, expanded bytes are only counted and
// stored ones not even that.
class CountingOutput : public FileOutput {
public:
    ByteSink& stream() override { return sink_; }
    // Stored bytes are dropped but reported as written in full, so the pass goes on to the next
    // block.
    long write(const std::uint8_t*, std::size_t n) override { return static_cast<long>(n); }

private:
    CountingSink sink_;
};

// What the pass shows of one file that its report needs: the bytes read at
// or past the start of the next file, and the volume the file left last
// before any of them, with its real size.
class FileWatch : public VolumeEndWatch {
public:
    FileWatch(const VolumeSet& volumes, std::optional<VolumePlace> bound,
              const std::function<void(std::int64_t)>& on_read)
        : VolumeEndWatch(volumes), bound_(bound), on_read_(on_read) {}

    // Every block read advances the progress, but only a file with a next file in storage order
    // measures the overrun.
    void writing(std::int32_t disk, std::int64_t offset, std::size_t n) override {
        if (on_read_) on_read_(static_cast<std::int64_t>(n));
        if (bound_) past += bytes_at_or_past({disk, offset}, n, *bound_);
    }
    void volume_ended(std::int32_t disk, std::int64_t at) override {
        // Once any byte lands past the bound, the recorded volume end stops changing, so the
        // report names the volume the file left before it overran and not any later one.
        if (past == 0) VolumeEndWatch::volume_ended(disk, at);
    }

    // The count of bytes read at or past the next file's start; it stays 0 when no bound was
    // given.
    std::int64_t past = 0;

private:
    std::optional<VolumePlace> bound_;
    const std::function<void(std::int64_t)>& on_read_;
};

}  // namespace

// The opener learns the number of volumes that files start on and the size of volume 1, which the
// volume set must already exist to tell.
VolumeChecker::VolumeChecker(VolumeSources& sources, const std::string& volume_prefix,
                             const std::vector<FileRecord>& files)
    : files_(files), volumes_(volume_prefix, sources, opener_) {
    opener_.volume_count = volume_count(files);
    opener_.first_volume_size = volumes_.size_of(1);
}

FileCheck VolumeChecker::check(const FileRecord& file, const std::optional<NextFile>& next, bool hash,
                               const std::function<void(std::int64_t)>& on_read) {
    CountingOutput counting;
    std::optional<HashingOutput> hashing;
    // The digest is computed only when a manifest can be compared with it; otherwise expanded
    // bytes are only counted.
    if (hash) hashing.emplace();
    FileOutput& out = hash ? static_cast<FileOutput&>(*hashing) : counting;
    // The last file in storage order has no bound, so any reading past its end goes unmeasured
    // here.
    FileWatch watch(volumes_, next ? std::optional<VolumePlace>(next->start) : std::nullopt, on_read);
    const PassResult r = pass_.extract_file(volumes_, file, out, watch);

    FileCheck result;
    // `next` is surely set in this branch: past grows only when the watch was given a bound, and a
    // bound is given only from `next`.
    if (watch.past > 0) {
        // Read past the next file's start: the first fault, whatever the
        // bytes read there made of the rest.
        result = fault(extent_fault(file, next->start, next->name, watch.past, watch.gap(), watch.left_all,
                                    volumes_.prefix(), files_,
                                    [&](std::int32_t disk) { return volumes_.size_of(disk); }));
    } else if (r.error == PassError::none) {
        // A sound file keeps its volume open, so the next file can go on reading from where this
        // one ended.
        if (hash) result.digest = hashing->hex();
        return result;
    } else {
        // A disk a file starts on is surely the kit's; one past them may
        // not be (a short last volume), and no other place would help.
        if (r.error == PassError::volume_unavailable && opener_.last_error == ENOENT && r.disk <= opener_.volume_count)
            volume_not_found_ = true;
        result = fault(pass_problem(r, file, volumes_, opener_, watch));
    }
    // The next file opens its volume afresh rather than go on from wherever
    // this one stopped.
    volumes_.close();
    return result;
}

int verify_command(const std::vector<std::string>& args) {
    KitArguments a;
    // Only -q and --quiet are accepted, so any flag at all means quiet.
    if (!parse_kit_arguments("verify", args, {"-q", "--quiet"}, a)) return kUsageStatus;
    if (a.help) {
        std::cout << kVerifyUsage;
        return 0;
    }
    const bool quiet = !a.flags.empty();
    const std::string& directory = a.directory;

    // The references point into `kit` before it is filled; assigning to `kit` replaces its members
    // in place, so they stay valid.
    OpenedKit kit;
    VolumeSources& sources = kit.sources;
    const Catalog& catalog = kit.catalog;
    try {
        kit = open_kit(directory, a.volumes);
    } catch (const KitUsageError& e) {
        report_usage_error("verify", e.what());
        return kUsageStatus;
    } catch (const KitToolError& e) {
        std::cerr << "kittool verify: " << e.what() << "\n";
        return 1;
    }
    // The manifest is read from the first source, KITDIR itself, never from a --volumes source.
    const ChecksumFile manifest = read_source_checksums(directory, *sources[0]);
    // A manifest that exists but cannot be read turns off content checks, and it is reported as a
    // fault further down.
    const bool check_content = manifest.present && manifest.unreadable.empty();

    std::int64_t total_stored = 0;
    // Negative stored sizes count as 0, so the progress total never shrinks.
    for (const FileRecord& f : catalog.files) total_stored += std::max<std::int32_t>(f.stored_size, 0);
    // stdout is written in lines through stdio so the progress line on
    // stderr can be cleared before each of them.
    Progress progress(stderr, !quiet && ::isatty(STDERR_FILENO) != 0, total_stored);
    auto say = [&](const std::string& line) {
        progress.clear();
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };

    say("Kit: " + shown_kit_text(trimmed(catalog.header.kit)) + " (" + directory + ")\n");
    // A volume held twice with different bytes is a fault before any file:
    // which copy the files would be read from is a guess.
    const std::vector<std::string> conflicts = volume_conflicts(sources, catalog.header.volume_prefix, catalog);
    for (const std::string& c : conflicts) say("    " + c + "\n");
    VolumeChecker volumes(sources, catalog.header.volume_prefix, catalog.files);
    // next[i] is the index of the file that follows file i in storage order, empty when nothing
    // follows.
    const std::vector<std::optional<std::size_t>> next = next_in_storage_order(catalog.files);
    ChecksumIndex index(manifest.manifest.entries);
    // lines[i] is the manifest line matched with file i, or null when there is none; lines matched
    // this way are taken from the index.
    const std::vector<const ChecksumLine*> lines = lines_of_files(catalog, index);
    std::set<std::string> catalog_paths;
    std::size_t faults = 0;
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        const FileRecord& file = catalog.files[i];
        const std::string name = shown_name(catalog, file);
        std::optional<NextFile> bound;
        if (next[i]) bound = NextFile{start_of(catalog.files[*next[i]]), shown_name(catalog, catalog.files[*next[i]])};
        // Content checking doubles as the request to hash, so without a manifest nothing is
        // digested.
        FileCheck check = volumes.check(file, bound, check_content, [&](std::int64_t n) { progress.advance(n, name); });
        if (check_content) {
            const std::string path = installed_path(catalog, file);
            // Every installed path is collected, so that a leftover manifest line can be told
            // apart as a duplicate or as naming an unknown file.
            catalog_paths.insert(path);
            const ChecksumLine* line = lines[i];
            // Only a file that passed is checked against the manifest, so a pass fault keeps its
            // own message; the null test comes first, so line is dereferenced only when it is set.
            if (check.sound && line == nullptr) {
                check = fault("not listed in " + std::string(kChecksumName) + " (as " + path + ")");
            } else if (check.sound && line->digest != check.digest) {
                check = fault("its SHA-256 differs from line " + std::to_string(line->line) + " of " + kChecksumName +
                              ": the bytes are not the ones the kit was built with");
            }
        }
        if (check.sound) {
            if (!quiet) say("    testing: " + name + "  OK\n");
            continue;
        }
        ++faults;
        say("    testing: " + name + "  FAILED: " + check.problem + "\n");
    }

    // The manifest's own faults, in its order.
    std::size_t bad_lines = 0;
    if (!manifest.unreadable.empty()) {
        say("    " + std::string(kChecksumName) + " cannot be read: " + manifest.unreadable + "\n");
    } else if (check_content) {
        std::vector<std::pair<std::size_t, std::string>> problems;
        for (std::size_t line : manifest.manifest.malformed)
            problems.emplace_back(line, kNotAChecksumLine);
        // Lines no file took: a path the catalog has means a second line for one file, any other
        // path a file the catalog lacks.
        for (const ChecksumLine* line : index.untaken()) {
            problems.emplace_back(line->line, catalog_paths.count(line->path) != 0
                                                  ? "a line too many for " + line->path
                                                  : "names " + line->path + ", which the catalog does not have");
        }
        // Pairs sort by line number first, so the faults come out in manifest order whether
        // malformed or leftover.
        std::sort(problems.begin(), problems.end());
        for (const auto& [line, why] : problems)
            say("    " + std::string(kChecksumName) + " line " + std::to_string(line) + ": " + why + "\n");
        bad_lines = problems.size();
    }

    // Package sizes only feed the dialogue's K figures; a wrong one installs
    // fine, so it is noted, not counted as a fault.
    for (std::size_t p = 0; p < catalog.packages.size(); ++p) {
        // Each package's size is compared with the sum of the output sizes of the files that name
        // its index.
        std::int64_t sum = 0;
        for (const FileRecord& f : catalog.files)
            if (f.package == static_cast<std::int32_t>(p)) sum += f.output_size;
        const PackageRecord& package = catalog.packages[p];
        if (sum != package.size && !quiet) {
            say("    note: package " + cp850_to_utf8(package.name) + " is given as " + bytes(package.size) + ", its files hold " +
                bytes(sum) + "\n");
        }
    }
    if (!manifest.present) {
        say("    note: no " + std::string(kChecksumName) + " in the kit: sizes were checked, contents could not be\n");
    }

    const std::size_t count = catalog.files.size();
    // Success needs all four kinds of fault clear; package notes and a missing manifest do not
    // count.
    if (faults == 0 && bad_lines == 0 && manifest.unreadable.empty() && conflicts.empty()) {
        say("No errors detected in " + counted(count, "file", "files") + ".\n");
        return 0;
    }
    std::vector<std::string> parts;
    if (!conflicts.empty()) parts.push_back(counted(conflicts.size(), "volume", "volumes"));
    if (faults > 0) parts.push_back(std::to_string(faults) + " of " + counted(count, "file", "files"));
    if (bad_lines > 0) parts.push_back(counted(bad_lines, "line", "lines") + " of " + kChecksumName);
    if (!manifest.unreadable.empty()) parts.push_back(kChecksumName);
    // parts is never empty here: each condition that fails the test above adds its own part.
    std::string summary = "Errors detected: " + parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) summary += " and " + parts[i];
    say(summary + " at fault.\n");
    // The hint goes after the summary, to standard error, only when a missing volume was one the
    // kit surely has.
    if (volumes.volume_not_found())
        std::fputs("kittool verify: a volume of the kit was not found where it was looked for; --volumes SOURCE looks "
                   "in another folder, disk image or archive\n",
                   stderr);
    return 1;
}

}  // namespace kittool
