/*
 * Runs the verify subcommand: it reads a kit's catalog, then sends each file through the install
 * pass with an output that only counts bytes, printing one line per file and a summary.
 * VolumeChecker owns the opener and the volume set for the whole run, so the open volume carries
 * over from file to file unless a file fails, which closes it. Each chunk read advances a progress
 * line on stderr, and that line is cleared before every stdout line. Package sizes are compared
 * with the summed output sizes of their files and only noted. Exit status is 0 when every file is
 * sound, 1 on a fault or unreadable catalog, 2 on bad arguments.
 */
#include "kittool/verify.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "kit/file_pass.h"
#include "kit/counting_sink.h"
#include "kittool/error.h"
#include "kittool/kit_reader.h"
#include "kittool/pass_problem.h"
#include "kittool/progress.h"

namespace kittool {

const char kVerifyUsage[] =
    "usage: kittool verify [-q] [KITDIR]\n"
    "\n"
    "Tests the kit in KITDIR (default: the current directory) the way the\n"
    "installer would install it, without installing anything: reads the\n"
    "catalog, then every file's stored bytes from the volume files (going on\n"
    "at byte 0 of the next volume wherever one ends), expands every compressed\n"
    "file with the installer's expander, and compares each size with the one\n"
    "the catalog gives. One line per file, then a summary. A missing volume\n"
    "file is a fault, named with the file that needs it: no disk is asked for.\n"
    "On a terminal, a progress line on the standard error stream follows long\n"
    "runs.\n"
    "\n"
    "options:\n"
    "  -q, --quiet  show only the files at fault and the summary; no progress\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 every file is sound, 1 a file is at fault or the catalog\n"
    "cannot be read, 2 usage error.\n";

namespace {

// A failed check; a default-built FileCheck is the sound one.
FileCheck fault(std::string problem) { return FileCheck{false, std::move(problem)}; }

// Singular only for exactly one: bytes(1) is "1 byte", bytes(0) is "0 bytes".
std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// The file as the installer names it below the destination drive.
std::string shown_name(const Catalog& catalog, const FileRecord& file) {
    // file.package indexes catalog.packages, and the package path is joined to the file name with
    // nothing put between them.
    return catalog.packages[static_cast<std::size_t>(file.package)].path + file.name;
}

}  // namespace

namespace {

// Expanded bytes are only counted; stored ones need not even be that.
class CountingOutput : public FileOutput {
public:
    ByteSink& stream() override { return sink_; }
    // Stored bytes are reported as all written and are not kept anywhere.
    long write(const std::uint8_t*, std::size_t n) override { return static_cast<long>(n); }

private:
    CountingSink sink_;
};

class ReadProgress : public PassObserver {
public:
    explicit ReadProgress(const std::function<void(std::int64_t)>& on_read) : on_read_(on_read) {}
    void writing(std::int32_t, std::int64_t, std::size_t n) override {
        if (on_read_) on_read_(static_cast<std::int64_t>(n));
    }

private:
    // Held by reference, so the function given to check must outlive extract_file; as a parameter
    // of check it does.
    const std::function<void(std::int64_t)>& on_read_;
};

}  // namespace

// opener_ is declared before volumes_, so it already exists when the VolumeSet takes a reference
// to it.
VolumeChecker::VolumeChecker(const std::string& kit_directory, const std::string& volume_prefix)
    : opener_(std::make_unique<ReportingOpener>()),
      volumes_(std::make_unique<VolumeSet>(volume_prefix, std::vector<std::string>{kit_directory}, *opener_)) {}

VolumeChecker::~VolumeChecker() = default;

FileCheck VolumeChecker::check(const FileRecord& file, const std::function<void(std::int64_t)>& on_read) {
    // The cast holds because the constructor always makes a ReportingOpener, and that concrete
    // opener is what pass_problem is given.
    auto& opener = static_cast<ReportingOpener&>(*opener_);
    VolumeSet& volumes = *volumes_;
    CountingOutput out;
    ReadProgress progress(on_read);
    const PassResult r = extract_file(volumes, file, out, progress);
    // On success the volume stays open, so the next file goes on from it.
    if (r.error == PassError::none) return FileCheck{};
    const FileCheck result = fault(pass_problem(r, file, volumes, opener));
    // The next file opens its volume afresh rather than go on from wherever
    // this one stopped.
    volumes.close();
    return result;
}

int verify_command(const std::vector<std::string>& args) {
    KitArguments a;
    // A parse failure exits with 2, the usage status.
    if (!parse_kit_arguments("verify", args, {"-q", "--quiet"}, a)) return 2;
    if (a.help) {
        std::cout << kVerifyUsage;
        return 0;
    }
    // Only -q and --quiet are accepted as flags, so any flag at all means quiet.
    const bool quiet = !a.flags.empty();
    const std::string& directory = a.directory;

    Catalog catalog;
    try {
        catalog = read_kit_catalog(directory);
    } catch (const KitToolError& e) {
        std::cerr << "kittool verify: " << e.what() << "\n";
        return 1;
    }

    std::int64_t total_stored = 0;
    // Negative stored sizes add nothing to the progress total.
    for (const FileRecord& f : catalog.files) total_stored += std::max<std::int32_t>(f.stored_size, 0);
    // stdout is written in lines through stdio so the progress line on
    // stderr can be cleared before each of them.
    Progress progress(stderr, !quiet && ::isatty(STDERR_FILENO) != 0, total_stored);
    auto say = [&](const std::string& line) {
        progress.clear();
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
    };

    std::printf("Kit: %s (%s)\n", trimmed(catalog.header.kit).c_str(), directory.c_str());
    std::fflush(stdout);
    VolumeChecker volumes(directory, catalog.header.volume_prefix);
    std::size_t faults = 0;
    for (const FileRecord& file : catalog.files) {
        const std::string name = shown_name(catalog, file);
        // name is captured by reference; it lives for this iteration, which covers the whole check
        // call.
        const FileCheck check = volumes.check(file, [&](std::int64_t n) { progress.advance(n, name); });
        if (check.sound) {
            if (!quiet) say("    testing: " + name + "  OK\n");
            continue;
        }
        ++faults;
        say("    testing: " + name + "  FAILED: " + check.problem + "\n");
    }

    // Package sizes only feed the dialogue's K figures; a wrong one installs
    // fine, so it is noted, not counted as a fault.
    for (std::size_t p = 0; p < catalog.packages.size(); ++p) {
        std::int64_t sum = 0;
        for (const FileRecord& f : catalog.files)
            if (f.package == static_cast<std::int32_t>(p)) sum += f.output_size;
        const PackageRecord& package = catalog.packages[p];
        if (sum != package.size && !quiet) {
            say("    note: package " + package.name + " is given as " + bytes(package.size) + ", its files hold " +
                bytes(sum) + "\n");
        }
    }

    const std::size_t count = catalog.files.size();
    if (faults == 0) {
        // For 12 sound files this prints "No errors detected in the 12 files of DIR."
        say("No errors detected in the " + std::to_string(count) + (count == 1 ? " file" : " files") + " of " +
            directory + ".\n");
        return 0;
    }
    // With 3 faults among 12 files this prints "3 of 12 files of DIR at fault." and the exit
    // status is 1.
    say(std::to_string(faults) + " of " + std::to_string(count) + (count == 1 ? " file" : " files") + " of " +
        directory + " at fault.\n");
    return 1;
}

}  // namespace kittool
