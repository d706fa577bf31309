#include "kittool/build/build.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <vector>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/codepage.h"
#include "kit/compress.h"
#include "kit/fs.h"
#include "kit/volume_set.h"
#include "kit/safe_write.h"
#include "kit/stop_signals.h"
#include "kit/undo_journal.h"
#include "kittool/checksums.h"
#include "kittool/error.h"
#include "kittool/option_parser.h"
#include "kittool/progress.h"
#include "kittool/sha256_thread.h"
#include "kittool/build/volume_size.h"

namespace fs = std::filesystem;

namespace kittool {

const char kBuildUsage[] =
    "usage: kittool build [options] DESCRIPTION\n"
    "\n"
    "Writes CATALOG.DAT and the volume files PREFIX1.DAT, PREFIX2.DAT, ... of a\n"
    "kit described in the text file DESCRIPTION, and beside them SHA256.SUM,\n"
    "the SHA-256 of every file as sha256sum writes it, each file named by where\n"
    "the installer puts it below the destination with the default paths.\n"
    "\n"
    "On diskettes, disk 1 holds CATALOG.DAT, SHA256.SUM and PREFIX1.DAT, and\n"
    "disk N holds PREFIXN.DAT. With a diskette's size (360K, 720K, 1.2M, 1.44M\n"
    "or 2.88M), volume 1 is made smaller by what the catalog and the manifest\n"
    "take, in the diskette's clusters, so that the three fit on disk 1; every\n"
    "other volume fills its diskette. On a terminal, a progress line on the\n"
    "standard error stream follows a build that lasts more than half a second.\n"
    "\n"
    "options:\n"
    "  -o, --output DIR       where to write the kit (default: the current\n"
    "                         directory; created if missing)\n"
    "  --volume-size SIZE     size of each volume file, at least 512 bytes:\n"
    "                         bytes, or with K or M 1024 or 1048576 of them, or\n"
    "                         a diskette, 360K, 720K, 1.2M, 1.44M or 2.88M,\n"
    "                         for what a freshly formatted one holds (1.44M:\n"
    "                         1457664 bytes, the default); files go on across\n"
    "                         volume ends\n"
    "  --store                store every file plain\n"
    "  --compress             store every file LZW-compressed\n"
    "                         (default: compressed only when that is smaller)\n"
    "  --lf                   end catalog lines with LF (default: CR LF)\n"
    "  --include-hidden       let \"tree\" take names beginning with \".\" too\n"
    "  --no-sync              do not wait for the kit to reach the disk; only\n"
    "                         for kits that may be thrown away\n"
    "  -h, --help             this text\n"
    "\n"
    "The description, one statement per line; blank lines and lines starting\n"
    "with # are ignored; CR LF or LF line ends:\n"
    "  type TEXT              kit type, at most 20 characters\n"
    "  licensee TEXT          licensee line, at most 40 characters\n"
    "  kit TEXT               kit description, 1 to 40 characters\n"
    "  prefix NAME            volume-file prefix, 1 to 20 ASCII characters, no\n"
    "                         blanks or separators\n"
    "  number N               the catalog's number line (default: the number\n"
    "                         of volumes); the installer does not use it\n"
    "  package NAME PATH yes|no\n"
    "                         starts a package: name (at most 20), default\n"
    "                         installation path (at most 129, beginning with\n"
    "                         / or \\, no trailing separator needed), selected\n"
    "                         by default or not\n"
    "  file SOURCE [NAME]     adds SOURCE to the package as NAME (default: the\n"
    "                         last part of SOURCE)\n"
    "  tree DIRECTORY         adds every regular file below DIRECTORY, named\n"
    "                         by its path inside it, in sorted order; empty\n"
    "                         directories are not kept, and names beginning\n"
    "                         with \".\" are left out (and counted) unless\n"
    "                         --include-hidden is given\n"
    "TEXT is the rest of the line, trailing blanks removed. SOURCE and\n"
    "DIRECTORY are relative to the description's directory.\n"
    "\n"
    "The description is UTF-8. Texts, names and paths go to the catalog in\n"
    "code page 850, the installer's character set, and the installer makes\n"
    "UTF-8 file names of them again; a character that code page 850 lacks is\n"
    "refused, named (as U+20AC and as itself) with its line and column.\n"
    "Lengths count characters.\n"
    "\n"
    "Refused, with nothing written: more than 15 packages or 500 files; names\n"
    "or paths with blanks or control characters; a file name over 127\n"
    "characters, absolute, or leading out of its package with \"..\"; a package\n"
    "path plus \"/\" plus file name over 127 characters; a file or a package\n"
    "over 2147483647 bytes. The installer puts the destination drive in front\n"
    "of every path within the same 127 characters: the longest path of the\n"
    "kit is reported so the room left for it is known. Also refused: more than\n"
    "9999 volumes (counted on the files' plain sizes; a larger --volume-size\n"
    "is suggested).\n"
    "\n"
    "The output folder may hold nothing but a kit of the same prefix:\n"
    "CATALOG.DAT, PREFIX1.DAT, PREFIX2.DAT, ... and SHA256.SUM. That kit is\n"
    "replaced whole, once the new one is written: volumes the new kit does\n"
    "not have are removed. A folder holding anything else is refused. The\n"
    "new kit is written into a folder beside the output folder and on the\n"
    "disk before the two folders change places in one step, so a failure,\n"
    "SIGINT, SIGTERM, SIGHUP, SIGQUIT or kill -9 leaves the previous kit\n"
    "whole or the new one whole, never a mix.\n"
    "\n"
    "The same description and files always give the same bytes.\n"
    "Exit status: 0 kit written, 1 refused or failed, 2 usage error.\n";

namespace {

struct Source {
    const DescribedFile* file;
    int package;
    std::int64_t size;
};

// Sources are read a piece at a time through one buffer kept for the whole
// kit: a big file costs neither its size in memory nor the page faults of
// filling a fresh buffer for every file.
constexpr std::size_t kReadChunk = 256 * 1024;

KitToolError changed_while_building(const std::string& path) {
    return KitToolError(path + " changed while the kit was being built");
}

// Hands the `expected` bytes of a source file to `use` in chunks of
// `buffer`, while `digests` takes the file's SHA-256 (its id left in
// `digest`, in place of any earlier one); refuses a file that is no longer
// the size it was planned with. `use` returns false to stop reading early,
// and then read_chunks returns false too and the digest is given up.
// How far the build has read, for the progress line: a file read twice
// (compressed first, then stored plain) counts once.
struct ReadProgress {
    Progress& line;
    std::int64_t counted = 0;  // bytes of the current file counted so far
};

template <typename Use>
bool read_chunks(const std::string& path, std::int64_t expected, std::vector<std::uint8_t>& buffer,
                 Sha256Thread& digests, std::optional<DigestThread::Id>& digest, ReadProgress& progress, Use&& use) {
    if (digest) digests.drop(*digest);
    digest.reset();
    fsys::InputFile in;
    if (!in.open(path)) throw KitToolError("cannot open " + path + ": " + std::strerror(errno));
    const DigestThread::Id id = digests.add(in.fd());
    std::int64_t done = 0;
    while (done < expected) {
        const auto want =
            static_cast<std::size_t>(std::min(expected - done, static_cast<std::int64_t>(buffer.size())));
        std::size_t got = 0;
        for (long n = 1; got < want && n > 0;) {
            n = in.read(buffer.data() + got, want - got);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        if (got != want) throw changed_while_building(path);
        done += static_cast<std::int64_t>(want);
        digests.ready(id, done);
        if (done > progress.counted) {
            progress.line.advance(done - progress.counted, path);
            progress.counted = done;
        }
        if (!use(buffer.data(), want)) {
            digests.drop(id);
            return false;
        }
    }
    std::uint8_t more;
    if (in.read(&more, 1) != 0) throw changed_while_building(path);
    digests.complete(id, expected);
    digest = id;
    return true;
}

// Holds a compressed file until it is known to be smaller than the plain one.
// The memory is kept from file to file and never zero-filled.
class PackedSink : private SinkBuffer<ByteSink::kMinReserve * 16>, public ByteSink {
public:
    PackedSink() : SinkBuffer(), ByteSink(buffer.data(), buffer.size()) {}

    bool flush() override {
        bytes_.insert(bytes_.end(), data(), data() + pending());
        reset();
        return true;
    }
    std::size_t size() const { return bytes_.size() + pending(); }
    const std::vector<std::uint8_t>& bytes() {
        flush();
        return bytes_;
    }
    void clear() {
        reset();
        bytes_.clear();
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Every check against the installer's limits, before anything is written.
std::vector<Source> check_plan(const KitPlan& plan, std::size_t& longest_path) {
    std::vector<Source> sources;
    longest_path = 0;
    for (std::size_t p = 0; p < plan.packages.size(); ++p) {
        const DescribedPackage& package = plan.packages[p];
        std::int64_t package_size = 0;
        for (const DescribedFile& file : package.files) {
            if (sources.size() == static_cast<std::size_t>(kMaxFiles)) {
                throw KitToolError("more than " + std::to_string(kMaxFiles) + " files in the kit");
            }
            const std::size_t path_length = package.path.size() + 1 + file.name.size();
            if (path_length > fsys::kMaxPath) {
                throw KitToolError("path " + cp850_to_utf8(package.path + "/" + file.name) + " has " +
                                   std::to_string(path_length) + " characters, at most " + std::to_string(fsys::kMaxPath) +
                                   " are allowed");
            }
            longest_path = std::max(longest_path, path_length);
            std::error_code ec;
            if (!fs::is_regular_file(file.source, ec)) throw KitToolError(file.source + " is not a readable file");
            const auto size = static_cast<std::int64_t>(fs::file_size(file.source, ec));
            if (ec) throw KitToolError("cannot read " + file.source + ": " + ec.message());
            if (size > kMaxCatalogNumber) {
                throw KitToolError(file.source + " has " + std::to_string(size) + " bytes, at most " +
                                   std::to_string(kMaxCatalogNumber) + " are allowed");
            }
            package_size += size;
            if (package_size > kMaxCatalogNumber) {
                throw KitToolError("package " + cp850_to_utf8(package.name) + " has more than " +
                                   std::to_string(kMaxCatalogNumber) + " bytes");
            }
            sources.push_back({&file, static_cast<int>(p), size});
        }
    }
    return sources;
}

bool parse_size(const std::string& text, std::int64_t& value) {
    const std::optional<std::int64_t> bytes = parse_volume_size(text);
    if (!bytes || *bytes < kMinVolumeSize || *bytes > kMaxCatalogNumber) return false;
    value = *bytes;
    return true;
}

// "1 file", "2 files".
std::string count_of(std::size_t n, const std::string& noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "a", "a and b", "a, b, c and 4 more": a few names of a possibly long list.
std::string some_names(const std::vector<std::string>& names) {
    constexpr std::size_t kShown = 3;
    std::string text;
    const std::size_t shown = names.size() <= kShown + 1 ? names.size() : kShown;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += i + 1 == shown && shown == names.size() ? " and " : ", ";
        text += names[i];
    }
    if (shown < names.size()) text += " and " + std::to_string(names.size() - shown) + " more";
    return text;
}

// The volume files are numbered from 1 and every one but the last is full,
// so the plain sizes give the count for --store and an upper bound for the
// other modes, whose stored bytes are smaller than the plain ones except
// where --compress makes a file grow; that case is caught while writing.
void check_volume_count(const std::vector<Source>& sources, const BuildOptions& options) {
    std::int64_t total = 0;
    for (const Source& source : sources) total += source.size;
    const std::int64_t volumes = std::max<std::int64_t>(1, (total + options.volume_size - 1) / options.volume_size);
    if (volumes <= kMaxVolumes) return;
    const std::int64_t enough = (total + kMaxVolumes - 1) / kMaxVolumes;
    throw KitToolError("--volume-size " + std::to_string(options.volume_size) + " would make " +
                       std::to_string(volumes) + " volumes of the " + std::to_string(total) + " bytes of the kit's files" +
                       (options.store == StoreMode::plain ? "" : " (counted before compression)") + ", at most " +
                       std::to_string(kMaxVolumes) + " are allowed: give --volume-size " + std::to_string(enough) +
                       " or more");
}

// With a diskette's size, disk 1 holds CATALOG.DAT and SHA256.SUM beside
// volume 1: the room volume 1 may take, in whole clusters, so that the
// three files fit. The catalog is measured with the widest numbers its
// lines can come to (sizes, disks, offsets), the manifest exactly; 0 when
// the size names no diskette, and every volume is the size given.
std::int64_t first_volume_room(const KitPlan& plan, const Catalog& kit, const std::vector<Source>& sources,
                               const BuildOptions& options) {
    const std::optional<FloppyFormat> floppy = floppy_of(options.volume_size);
    if (!floppy) return 0;
    std::int64_t total = 0;
    for (const Source& source : sources) total += source.size;
    const std::int64_t most_volumes = std::min<std::int64_t>(total / options.volume_size + 2, kMaxVolumes);
    Catalog widest;
    widest.header = kit.header;
    widest.packages = kit.packages;
    if (!plan.number_given) widest.header.number = static_cast<std::int32_t>(most_volumes);
    ChecksumWriter sums;
    for (const Source& source : sources) {
        const bool may_grow = options.store == StoreMode::compressed;
        widest.files.push_back({.package = source.package,
                                .name = source.file->name,
                                .compressed = 1,
                                .output_size = static_cast<std::int32_t>(source.size),
                                .stored_size = static_cast<std::int32_t>(may_grow ? kMaxCatalogNumber : source.size),
                                .disk = static_cast<std::int32_t>(most_volumes),
                                .offset = static_cast<std::int32_t>(options.volume_size - 1),
                                .spare = 0});
        widest.packages[static_cast<std::size_t>(source.package)].size += static_cast<std::int32_t>(source.size);
        sums.add(plan.packages[static_cast<std::size_t>(source.package)].path, source.file->name, std::string(64, '0'));
    }
    auto clusters = [&](std::int64_t bytes) { return (bytes + floppy->cluster - 1) / floppy->cluster * floppy->cluster; };
    const std::int64_t catalog = clusters(static_cast<std::int64_t>(format_catalog(widest, options.line_end).size()));
    const std::int64_t manifest = clusters(static_cast<std::int64_t>(sums.size()));
    const std::int64_t room = floppy->bytes - catalog - manifest;
    if (room < kMinVolumeSize)
        throw KitToolError("CATALOG.DAT (" + std::to_string(catalog) + " bytes) and SHA256.SUM (" +
                           std::to_string(manifest) + " bytes) leave no room for volume 1 on a " +
                           std::string(floppy->name) + " diskette: give a larger --volume-size");
    return room;
}

void check_volumes_written(const VolumeWriter& volumes, const BuildOptions& options) {
    if (volumes.volumes() <= kMaxVolumes) return;
    throw KitToolError("compressed, the kit's files need more than " + std::to_string(kMaxVolumes) + " volumes of " +
                       std::to_string(options.volume_size) +
                       " bytes: give a larger --volume-size, or leave out --compress");
}

// ---- the output folder -------------------------------------------------------

// Leftovers of an interrupted build start with this name: they are the tool's
// own, and removed by the next build that succeeds.
constexpr char kStagingPrefix[] = ".kittool-build-";
// The checksum manifest kept beside a kit.
constexpr const char* kManifestName = kChecksumName;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string text) {
    for (char& c : text) c = upper(c);
    return text;
}

// Whether `name` is one of the files of a kit of this prefix, in any case:
// the installer finds a volume whatever the case of its name, so a volume
// named in another case belongs to the kit just as well.
bool is_kit_file(const std::string& name, const std::string& prefix) {
    const std::string n = upper(name);
    if (n == kCatalogName || n == kManifestName) return true;
    const std::string head = upper(prefix);
    const std::string tail = ".DAT";
    if (n.size() <= head.size() + tail.size() || n.compare(0, head.size(), head) != 0 ||
        n.compare(n.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    return std::all_of(n.begin() + static_cast<std::ptrdiff_t>(head.size()), n.end() - static_cast<std::ptrdiff_t>(tail.size()),
                       [](char c) { return c >= '0' && c <= '9'; });
}

struct OutputFolder {
    bool existed = false;
    std::vector<std::string> previous;   // files of a kit of the same prefix
    std::vector<std::string> leftovers;  // staging folders of interrupted builds
};

// What the output folder holds; refuses one with anything but a kit of the
// same prefix in it, before anything is written or removed.
OutputFolder survey_output(const std::string& directory, const std::string& prefix) {
    OutputFolder folder;
    std::error_code ec;
    const fs::file_status status = fs::status(directory, ec);
    if (!fs::exists(status)) return folder;
    if (!fs::is_directory(status)) throw KitToolError(directory + " is not a folder: choose another with -o");
    folder.existed = true;
    std::vector<std::string> foreign;
    fs::directory_iterator it(directory, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const fs::file_type type = it->symlink_status(ec).type();
        if (type == fs::file_type::directory && name.rfind(kStagingPrefix, 0) == 0) {
            folder.leftovers.push_back(name);
        } else if ((type == fs::file_type::regular || type == fs::file_type::symlink) && is_kit_file(name, prefix)) {
            folder.previous.push_back(name);
        } else {
            foreign.push_back(name);
        }
    }
    if (ec) throw KitToolError("cannot read the folder " + directory + ": " + ec.message());
    if (!foreign.empty()) {
        std::sort(foreign.begin(), foreign.end());
        const bool one = foreign.size() == 1;
        throw KitToolError(directory + " holds " + some_names(foreign) + (one ? ", which is" : ", which are") +
                           " not part of a kit of prefix " + prefix + " (" + kCatalogName + ", " +
                           volume_name(prefix, 1) + ", " + volume_name(prefix, 2) +
                           ", ..., " + kManifestName + "), the only files a build replaces: choose an empty folder "
                           "with -o, or remove " + (one ? "it" : "them"));
    }
    return folder;
}

// What a stop signal made of the build, said after the undo journal has run.
void say_how_stopped(int) noexcept {
    static constexpr char kUndone[] = "kittool build: interrupted; the output folder is as it was\n";
    static constexpr char kTooLate[] = "kittool build: interrupted after the new kit had taken its place\n";
    const bool late = undo::committed();
    // After a progress line, on a line of its own.
    if (progress_line_shown()) {
        [[maybe_unused]] ssize_t nl = ::write(STDERR_FILENO, "\n", 1);
    }
    [[maybe_unused]] ssize_t n =
        ::write(STDERR_FILENO, late ? kTooLate : kUndone, late ? sizeof kTooLate - 1 : sizeof kUndone - 1);
}

// Where the output folder really is: a link to a folder names the folder.
fs::path real_output(const std::string& output) {
    std::error_code ec;
    fs::path path = fs::weakly_canonical(fs::absolute(output), ec);
    if (ec) throw KitToolError("cannot find the folder " + output + ": " + ec.message());
    if (!path.has_filename()) path = path.parent_path();
    if (!path.has_filename()) throw KitToolError(output + " cannot hold a kit: choose another with -o");
    return path;
}

// The names of the folders that builds of `output` stage beside it.
std::string staging_lead(const fs::path& output) { return "." + output.filename().string() + kStagingPrefix; }

// A folder beside the output folder that the new kit is written into, whole,
// before the two folders change places in one step: the output folder holds
// the previous kit or the new one, never a part of either, whatever stops
// the build. The folder (by then holding the previous kit, or whatever the
// new one had of its files) goes when the build ends, however it ends; a
// stop signal's handler clears it too.
class Staging {
public:
    Staging(const fs::path& output, bool output_exists) {
        std::string pattern = (output.parent_path() / (staging_lead(output) + "XXXXXX")).string();
        {
            undo::BlockSignals block;
            if (mkdtemp(pattern.data()) == nullptr) {
                throw KitToolError("cannot create a folder in " + output.parent_path().string() + ": " +
                                   std::strerror(errno));
            }
            step_ = undo::add(undo::Kind::remove_folder, pattern);
        }
        path_ = pattern;
        // The folder that takes the output folder's place takes its mode too.
        struct stat st;
        mode_t mode;
        if (output_exists && ::stat(output.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0777 & ~mask;
        }
        ::chmod(path_.c_str(), mode);
    }
    ~Staging() {
        std::error_code ec;
        fs::remove_all(path_, ec);
        undo::BlockSignals block;
        undo::erase(step_);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int step_ = 0;
};

// Puts the staged kit in the output folder's place: the two folders change
// places in one step, or, where nothing stood, the staging folder takes the
// name. This is the build's commit point.
void take_place(const Staging& staging, const fs::path& output, bool output_exists) {
    undo::BlockSignals block;
    const unsigned how = output_exists ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(AT_FDCWD, staging.path().c_str(), AT_FDCWD, output.c_str(), how) != 0) {
        throw KitToolError("cannot put the new kit in place of " + output.string() + ": " + std::strerror(errno));
    }
    undo::set_committed();
}

// The names of the previous kit that the new one does not have: the new
// folder holds the new kit's names and no other.
std::vector<std::string> dropped_names(const std::vector<std::string>& previous, const std::vector<std::string>& files) {
    std::vector<std::string> removed;
    for (const std::string& name : previous)
        if (std::find(files.begin(), files.end(), name) == files.end()) removed.push_back(name);
    // Shorter names first: the volumes in the order of their numbers.
    std::sort(removed.begin(), removed.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return removed;
}

// The staging folders that killed builds of `output` left beside it.
void remove_killed_stagings(const fs::path& output) {
    std::error_code ec;
    const std::string lead = staging_lead(output);
    std::vector<fs::path> found;
    for (fs::directory_iterator it(output.parent_path(), ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(lead, 0) == 0 && name.size() == lead.size() + 6 && it->symlink_status(ec).type() == fs::file_type::directory)
            found.push_back(it->path());
    }
    for (const fs::path& p : found) fs::remove_all(p, ec);
}

}  // namespace

BuiltKit build_kit(const KitPlan& plan, const BuildOptions& options) {
    BuiltKit built;
    const std::vector<Source> sources = check_plan(plan, built.longest_path);
    check_volume_count(sources, options);
    const std::string& output = options.output_directory;
    const OutputFolder before = survey_output(output, plan.header.volume_prefix);

    Catalog& kit = built.catalog;
    kit.header = plan.header;
    // Paths as the reader gives them, with its "/"; sizes summed below.
    for (const DescribedPackage& p : plan.packages) kit.packages.push_back({.name = p.name, .path = p.path + "/", .size = 0, .selected = p.selected ? 1 : 0});

    const stop::StopSignalHandlers stop_signals(say_how_stopped);
    std::error_code ec;
    const fs::path place = real_output(output);
    fs::create_directories(place.parent_path(), ec);
    if (!fs::is_directory(place.parent_path())) throw KitToolError("cannot create the folder " + place.parent_path().string());
    try {
        Staging staging(place, before.existed);
        VolumeWriter volumes(staging.path(), plan.header.volume_prefix, options.volume_size,
                             first_volume_room(plan, kit, sources, options));
        LzwCompressor compressor;
        std::vector<std::uint8_t> chunk(kReadChunk);
        Sha256Thread digests;
        std::vector<DigestThread::Id> file_digests;  // of each source, in order
        std::optional<DigestThread::Id> digest;
        PackedSink packed;
        std::int64_t total = 0;
        for (const Source& source : sources) total += source.size;
        // On a terminal, a build of a big kit shows how far it has come.
        Progress line(stderr, ::isatty(STDERR_FILENO) != 0, total);
        line.set_label("building");
        ReadProgress reading{line};
        for (const Source& source : sources) {
            reading.counted = 0;
            const std::string& path = source.file->source;
            const bool has_bytes = source.size > 0;
            bool compressed = false;
            std::int64_t stored_size = 0;
            VolumePosition at;
            if (options.store == StoreMode::smaller && has_bytes) {
                // Compressed only when smaller: held back until that is known,
                // and given up as soon as it has grown to the plain size.
                packed.clear();
                const bool read_all =
                    read_chunks(path, source.size, chunk, digests, digest, reading, [&](const std::uint8_t* p, std::size_t n) {
                        compressor.write(packed, p, n);
                        return static_cast<std::int64_t>(packed.size()) < source.size;
                    });
                compressor.finish(packed);
                compressed = read_all && static_cast<std::int64_t>(packed.size()) < source.size;
                if (compressed) {
                    const std::vector<std::uint8_t>& bytes = packed.bytes();
                    at = volumes.start_file(true);
                    volumes.write(bytes.data(), bytes.size());
                    stored_size = static_cast<std::int64_t>(bytes.size());
                }
            } else if (options.store == StoreMode::compressed) {
                compressed = true;
                at = volumes.start_file(has_bytes);
                VolumeSink sink(volumes);
                read_chunks(path, source.size, chunk, digests, digest, reading, [&](const std::uint8_t* p, std::size_t n) {
                    compressor.write(sink, p, n);
                    check_volumes_written(volumes, options);
                    return true;
                });
                compressor.finish(sink);
                stored_size = sink.count();
                check_volumes_written(volumes, options);
            }
            if (!compressed) {
                at = volumes.start_file(has_bytes);
                read_chunks(path, source.size, chunk, digests, digest, reading, [&](const std::uint8_t* p, std::size_t n) {
                    volumes.write(p, n);
                    return true;
                });
                stored_size = source.size;
            }
            // A stream can come out larger than its file; the catalog holds
            // no size past its 32-bit numbers, which the installer would
            // refuse. The file and package sizes were checked in check_plan,
            // an offset is below the volume size.
            if (stored_size > kMaxCatalogNumber) {
                throw KitToolError(path + " compresses to " + std::to_string(stored_size) + " bytes, at most " +
                                   std::to_string(kMaxCatalogNumber) + " are allowed: store it plain");
            }
            kit.files.push_back({.package = source.package,
                                 .name = source.file->name,
                                 .compressed = compressed ? 1 : 0,
                                 .output_size = static_cast<std::int32_t>(source.size),
                                 .stored_size = static_cast<std::int32_t>(stored_size),
                                 .disk = at.disk,
                                 .offset = static_cast<std::int32_t>(at.offset),
                                 .spare = 0});
            kit.packages[static_cast<std::size_t>(source.package)].size += static_cast<std::int32_t>(source.size);
            file_digests.push_back(*digest);
            digest.reset();
        }
        // The last digests first: those the thread has not begun are taken
        // here, on this core, while it works through the first ones.
        std::vector<std::string> hex(file_digests.size());
        for (std::size_t i = hex.size(); i-- > 0;) hex[i] = digests.hex(file_digests[i]);
        ChecksumWriter checksums;
        for (std::size_t i = 0; i < sources.size(); ++i)
            checksums.add(plan.packages[static_cast<std::size_t>(sources[i].package)].path, sources[i].file->name,
                          hex[i]);
        volumes.finish();
        built.volumes = volumes.volumes();
        if (!plan.number_given) kit.header.number = volumes.volumes();

        const std::string catalog_path = staging.path() + "/" + kCatalogName;
        std::ofstream catalog(catalog_path, std::ios::binary | std::ios::trunc);
        const std::string text = format_catalog(kit, options.line_end);
        catalog.write(text.data(), static_cast<std::streamsize>(text.size()));
        catalog.close();
        if (!catalog) throw KitToolError("cannot write " + output + "/" + kCatalogName);
        if (!checksums.write(staging.path())) throw KitToolError("cannot write " + output + "/" + kChecksumName);

        std::vector<std::string> files;
        for (int disk = 1; disk <= built.volumes; ++disk) {
            files.push_back(volume_name(plan.header.volume_prefix, disk));
        }
        files.push_back(kChecksumName);
        files.push_back(kCatalogName);
        built.replaced = !before.previous.empty();
        built.removed = dropped_names(before.previous, files);
        // Every byte of the new kit is on the disk before it takes the place
        // of the previous one, and the exchange is before success is said.
        if (options.sync && !fsys::sync_file_system(staging.path()))
            throw KitToolError("cannot flush the new kit to the disk: " + std::string(std::strerror(errno)));
        take_place(staging, place, before.existed);
        if (options.sync && !fsys::sync_file_system(place.string()))
            throw KitToolError("the new kit is in place, but cannot be flushed to the disk: " +
                               std::string(std::strerror(errno)));
        // The previous kit's folder, now under the staging name.
        fs::remove_all(staging.path(), ec);
        if (ec) {
            throw KitToolError("the new kit is in place, but the previous one is left in " + staging.path() + ": " +
                               ec.message());
        }
    } catch (const VolumeWriteError& e) {
        // The staging folder goes with the stack; the previous kit stands.
        throw KitToolError(
            (e.kind() == VolumeWriteError::Kind::cannot_create ? "cannot create " : "cannot write ") + e.path());
    }
    remove_killed_stagings(place);
    return built;
}

int build_command(const std::vector<std::string>& args) {
    BuildOptions options;
    std::string description;
    enum LongOnly : int { kVolumeSize = 256, kStore, kCompress, kLf, kIncludeHidden, kNoSync };
    static constexpr option kLongOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"volume-size", required_argument, nullptr, kVolumeSize},
        {"store", no_argument, nullptr, kStore},
        {"compress", no_argument, nullptr, kCompress},
        {"lf", no_argument, nullptr, kLf},
        {"include-hidden", no_argument, nullptr, kIncludeHidden},
        {"no-sync", no_argument, nullptr, kNoSync},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    OptionParser parser("build", args, "o:h", kLongOptions);
    const std::string size_needs = "a number of bytes from " + std::to_string(kMinVolumeSize) + " to " +
                                   std::to_string(kMaxCatalogNumber) +
                                   " (K and M count 1024 and 1048576; or 360K, 720K, 1.2M, 1.44M, 2.88M)";
    parser.name_value("--volume-size", size_needs);
    auto usage_error = [&](const std::string& why) {
        parser.usage_error(why);
        return kUsageStatus;
    };
    for (int code; (code = parser.next()) != OptionParser::kEnd;) {
        switch (code) {
            case OptionParser::kError: return kUsageStatus;
            case 'h': std::cout << kBuildUsage; return 0;
            case 'o': options.output_directory = parser.value(); break;
            case kVolumeSize:
                if (!parse_size(parser.value(), options.volume_size))
                    return usage_error("--volume-size needs " + size_needs);
                break;
            case kStore:
            case kCompress: {
                const StoreMode mode = code == kStore ? StoreMode::plain : StoreMode::compressed;
                if (options.store != StoreMode::smaller && options.store != mode) {
                    return usage_error("--store and --compress exclude each other");
                }
                options.store = mode;
                break;
            }
            case kLf: options.line_end = LineEnd::lf; break;
            case kIncludeHidden: options.include_hidden = true; break;
            case kNoSync: options.sync = false; break;
            case OptionParser::kOperand:
                if (!description.empty()) return usage_error("only one description file");
                description = parser.value();
                break;
            default: break;
        }
    }
    if (description.empty()) return usage_error("no description file given");

    // Every line of the command, the kit's figures as much as its errors,
    // begins with the same words.
    const char* const prefix = "kittool build: ";
    try {
        const KitPlan plan = read_description(description, options.include_hidden);
        const BuiltKit built = build_kit(plan, options);
        const std::size_t longest = built.longest_path;
        std::cout << prefix << options.output_directory << "/" << kCatalogName << ": "
                  << count_of(built.catalog.packages.size(), "package") << ", " << count_of(built.catalog.files.size(), "file")
                  << ", " << count_of(static_cast<std::size_t>(built.volumes), "volume") << "\n";
        if (!plan.hidden_left_out.empty()) {
            std::cout << prefix << "left out " << count_of(plan.hidden_left_out.size(), "hidden name") << " of the trees: "
                      << some_names(plan.hidden_left_out) << " (--include-hidden takes them)\n";
        }
        if (built.replaced) {
            std::cout << prefix << "replaced the previous kit";
            if (!built.removed.empty()) {
                std::cout << "; removed " << count_of(built.removed.size(), "file") << " the new kit does not have: "
                          << some_names(built.removed);
            }
            std::cout << "\n";
        }
        std::cout << prefix << "longest path in the kit: " << longest << " characters; destinations of up to "
                  << (fsys::kMaxPath - longest) << " characters fit in front of it\n";
        if (fsys::kMaxPath - longest < 2) {
            std::cerr << prefix << "warning: the longest path leaves no room for a destination drive\n";
        }
        return 0;
    } catch (const KitToolError& e) {
        std::cerr << prefix << e.what() << "\n";
        return 1;
    }
}

}  // namespace kittool
