/*
 * Finds a kit's catalog, checksum file and volume files across several sources: the KITDIR and
 * each --volumes source. A source can be a folder, a disk image or an archive. open_kit opens the
 * sources in order and reads the catalog from the first one. It then refuses unusable disk images
 * whose names are not the kit's own. locate_volumes and volume_conflicts then query every source
 * for each volume name. open_source decides the kind of each path by probing it. Each refusal
 * throws KitUsageError for a bad argument or KitToolError for an unusable source, with a message
 * naming the path.
 */
#include "kittool/kit_sources.h"

#include <algorithm>
#include <array>
#include <limits>
#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "kit/archive/archive_source.h"
#include "kit/archive/compressed_image.h"
#include "kit/floppy/floppy_forms.h"
#include "kit/folder_source.h"
#include "kit/fs.h"
#include "kit/sha256.h"
#include "kit/volume_set.h"
#include "kittool/error.h"
#include "kit/catalog.h"
#include "kittool/kit_reader.h"

namespace kittool {

namespace {

// FatError::none has no wording of its own and falls to the generic sentence below.
std::string fat_reason(const FatProblem& p) {
    const std::string& path = p.path;
    switch (p.code) {
        case FatError::none: break;
        case FatError::read_failed: return std::string("it cannot be read: ") + std::strerror(p.error);
        case FatError::bad_geometry:
            return "its boot sector describes no FAT12 or FAT16 volume that fits the image";
        case FatError::chain_loop: return "the cluster chain of " + path + " loops";
        case FatError::chain_past_end:
            return "the cluster chain of " + path + " runs past the end of the volume or into a free or bad cluster";
        case FatError::cross_linked: return path + " shares clusters with another file or folder";
        case FatError::size_past_chain: return path + " is larger than its cluster chain";
        case FatError::past_image_end: return path + " lies past the end of the image file (a cut copy?)";
        case FatError::folder_loop: return "the folder " + path + " contains itself or a folder above it";
        case FatError::too_many_files:
            return "it holds more than " + std::to_string(kMaxImageFiles) + " files and folders";
    }
    return "it cannot be used";
}

[[noreturn]] void refuse_image(const std::string& image, const FatProblem& problem) {
    throw KitToolError(image + ": a FAT disk image that cannot be used: " + fat_reason(problem));
}

// An image as a folder or an archive found it: kept in another form, it may
// not even unpack.
[[noreturn]] void refuse_image(const ImageProblem& p) {
    // A raw image gets the plain FAT message. Other forms report a failed unpacking ahead of a FAT
    // problem.
    if (p.form == "raw") refuse_image(p.image, p.problem);
    if (!p.unreadable.empty())
        throw KitToolError(p.image + ": a " + p.form + " disk image that cannot be read: " + p.unreadable);
    throw KitToolError(p.image + ": a " + p.form + " disk image that cannot be used: " + fat_reason(p.problem));
}

// Every form of disk image besides the raw one that the kit tool reads:
// the floppy archivists' containers, and raw images compressed one by one.
const ImageUnpacker& image_unpackers() {
    // Function-local statics are built once and live until the program ends, so sources may keep
    // the pointer to this set.
    static const FloppyFormUnpacker floppy;
    static const CompressedImageUnpacker compressed;
    static const ImageUnpackers all({&floppy, &compressed});
    return all;
}

// A whole file of a source, up to `limit` bytes; the reason when it cannot
// be read.
bool read_whole(VolumeStream& stream, std::size_t limit, std::string& text, std::string& why) {
    std::array<std::uint8_t, 16384> buffer{};
    // A zero return ends the loop at the end of the stream, and a negative one means a read error.
    for (long n; (n = stream.read(buffer.data(), buffer.size())) != 0;) {
        if (n < 0) {
            // An archive gives its own reason (a bad CRC, a damaged stream).
            const std::string failure = stream.failure();
            // Uses the stream's own reason when it has one, otherwise the system's errno text.
            why = failure.empty() ? std::strerror(errno) : failure;
            return false;
        }
        text.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        // Checked after each append, so the text can exceed the limit by up to one buffer before
        // the read is refused.
        if (text.size() > limit) {
            why = "it holds more than " + std::to_string(limit) + " bytes, far more than a kit's";
            return false;
        }
    }
    return true;
}

// A folder's own file of that name, as the kit reader finds it.
bool folder_has_own(const std::string& folder, const char* name) {
    // resolve_case finds the name in any letter case, the same way the catalog reader does.
    return fsys::status_of(fsys::resolve_case(folder + "/" + name)) != fsys::NameStatus::absent;
}

bool is_folder(const std::string& path) {
    return fsys::status_of(path) == fsys::NameStatus::directory;
}

// The catalog is read whole; no catalog of at most 500 files comes near this.
constexpr std::size_t kMaxCatalogSize = 1 << 22;

// The last disk a file of the catalog starts on.
std::int32_t last_start_disk(const Catalog& catalog) {
    // 0 for a catalog without files.
    std::int32_t last = 0;
    for (const FileRecord& f : catalog.files) last = std::max(last, f.disk);
    return last;
}

}  // namespace

std::unique_ptr<VolumeSource> open_source(const std::string& path, bool is_kit) {
    int error = 0;
    // error is set when the path cannot be examined at all.
    const fsys::NameStatus status = fsys::status_of(path, error);
    // A KITDIR that is not there is a mistyped name, as a --volumes source
    // would be: named as given, a usage error.
    if (is_kit && (error == ENOENT || error == ENOTDIR))
        throw KitUsageError("KITDIR " + path + ": " + std::strerror(error));
    // For a KITDIR that exists but cannot be examined, a plain folder source is built directly,
    // bypassing the checks below.
    if (error != 0 && is_kit) return std::make_unique<FolderSource>(path);
    if (error != 0) throw KitUsageError("--volumes " + path + ": " + std::strerror(error));
    const std::string what = is_kit ? "KITDIR " + path : "--volumes " + path;
    if (status == fsys::NameStatus::directory) {
        // Only --volumes folders are checked for read and search access up front.
        if (!is_kit && !fsys::may_access(path, R_OK | X_OK))
            throw KitUsageError(what + ": the folder cannot be read: " + std::strerror(errno));
        return FolderSource::open(path, &image_unpackers());
    }
    if (!fsys::is_regular_file(path)) throw KitUsageError(what + " is neither a folder, a disk image nor an archive");
    if (!fsys::may_access(path, R_OK)) throw KitUsageError(what + " cannot be read: " + std::strerror(errno));
    // A regular file is tried as a disk image first, then as an archive.
    OpenedImage opened = open_image_file(path, &image_unpackers());
    if (opened.image) return std::make_unique<ImageSource>(path, std::move(opened.image), opened.problem.form);
    // An image in a recognised form that cannot be used is refused here, not tried as an archive.
    if (opened.recognised) refuse_image(opened.problem);
    ArchiveProblem problem;
    if (std::unique_ptr<ArchiveSource> archive = ArchiveSource::open(path, problem, &image_unpackers())) return archive;
    // The archive held a disk image too large to hold in memory, and the message gives the limit
    // in MiB (kMaxHeldImage >> 20).
    if (!problem.image.empty() && problem.image_too_large)
        throw KitToolError(path + ":" + problem.image + ": a disk image larger than " +
                           std::to_string(kMaxHeldImage >> 20) +
                           " MiB cannot be read from inside an archive; unpack the archive first");
    if (!problem.image.empty())
        refuse_image(ImageProblem{path + ":" + problem.image, problem.form, problem.fat, problem.unreadable});
    if (problem.recognised) throw KitToolError(path + ": the archive cannot be read: " + problem.error);
    // Nothing recognised the file as an image or an archive: the argument itself is wrong.
    throw KitUsageError(what + " is neither a folder, a FAT12/FAT16 disk image nor an archive");
}

VolumeSources open_sources(const std::string& kit, const std::vector<std::string>& volumes) {
    VolumeSources sources;
    // The KITDIR is always sources[0]; open_kit and the catalog and checksum readers rely on that
    // place.
    sources.push_back(open_source(kit, true));
    for (const std::string& v : volumes) sources.push_back(open_source(v, false));
    return sources;
}

Catalog read_source_catalog(const std::string& kit, VolumeSource& source) {
    // A KITDIR that is not a folder and does not exist goes to the plain directory reader, whose
    // failure to open gives the message.
    if (!is_folder(kit) && !fsys::may_access(kit, F_OK)) return read_kit_catalog(kit);
    if (is_folder(kit)) {
        // Relies on open_source having made a FolderSource for a folder.
        const auto& folder = static_cast<FolderSource&>(source);
        // The catalog is read straight from the directory when the folder holds no images, or has
        // its own CATALOG.DAT. A CATALOG.DAT in the folder itself wins over one inside an image.
        if ((folder.images().empty() && folder.unusable().empty()) || folder_has_own(kit, kCatalogName))
            return read_kit_catalog(kit);
    }
    // Only the first copy (nth 0) is taken, from wherever the source finds it, for example inside
    // a disk image.
    SourceFile found = source.open(kCatalogName, 0);
    if (!found.stream) {
        // The catalog may be in the image that cannot be read.
        if (const auto* folder = dynamic_cast<const FolderSource*>(&source); folder && !folder->unusable().empty())
            refuse_image(folder->unusable()[0]);
        throw KitToolError("cannot open " + kit + "/" + kCatalogName + ": " +
                           (found.error == ENOENT ? std::string("no such file in it")
                                                  : std::string(std::strerror(found.error))));
    }
    std::string text;
    std::string why;
    if (!read_whole(*found.stream, kMaxCatalogSize, text, why)) throw KitToolError("cannot read " + found.where + ": " + why);
    Catalog catalog;
    catalog.catalog_name = found.where;
    // catalog_name is the place inside the source, so the installer-style messages name it.
    open_catalog_text(catalog, std::move(text));
    return read_opened_catalog(std::move(catalog));
}

ChecksumFile read_source_checksums(const std::string& kit, VolumeSource& source) {
    if (!is_folder(kit) && !fsys::may_access(kit, F_OK)) return read_checksum_file(kit);
    if (is_folder(kit)) {
        const auto& folder = static_cast<FolderSource&>(source);
        // Unlike the catalog, only readable images send the search into the source here.
        // Unreadable ones do not.
        if (folder.images().empty() || folder_has_own(kit, kChecksumName)) return read_checksum_file(kit);
    }
    ChecksumFile m;
    SourceFile found = source.open(kChecksumName, 0);
    if (!found.stream) {
        // A missing checksum file leaves present false. Any other failure marks it present but
        // unreadable.
        if (found.error == ENOENT) return m;
        m.present = true;
        m.unreadable = std::strerror(found.error);
        return m;
    }
    m.present = true;
    std::string text;
    if (!read_whole(*found.stream, kMaxManifestSize, text, m.unreadable)) return m;
    m.manifest = parse_checksums(text);
    return m;
}

void refuse_unusable_images(const VolumeSources& sources, const std::string& prefix) {
    // The kit's own names: a file by one of them is the kit's, whatever its
    // first bytes look like.
    auto kit_file = [&](std::string_view name) {
        if (same_name(name, kCatalogName) || same_name(name, kChecksumName)) return true;
        if (name.size() <= prefix.size() + 4 || !same_name(name.substr(0, prefix.size()), prefix) ||
            !same_name(name.substr(name.size() - 4), ".DAT"))
            return false;
        const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
        return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const auto& source : sources) {
        const auto* folder = dynamic_cast<const FolderSource*>(source.get());
        // Only folders collect unusable images; images and archives report theirs when they are
        // opened.
        if (folder == nullptr) continue;
        for (const ImageProblem& p : folder->unusable())
            if (!kit_file(base_name(p.image))) refuse_image(p);
    }
}

OpenedKit open_kit(const std::string& kit, const std::vector<std::string>& volumes) {
    OpenedKit opened;
    opened.sources = open_sources(kit, volumes);
    opened.catalog = read_source_catalog(kit, *opened.sources[0]);
    // Needs the catalog first, because the volume prefix comes from its header.
    refuse_unusable_images(opened.sources, opened.catalog.header.volume_prefix);
    return opened;
}

std::vector<VolumeFound> locate_volumes(VolumeSources& sources, const std::string& prefix, const Catalog& catalog) {
    std::vector<VolumeFound> found;
    const std::int32_t last = last_start_disk(catalog);
    // For each disk number, the first source that can open the volume's name gives its place.
    for (std::int32_t disk = 1; disk < std::numeric_limits<std::int32_t>::max(); ++disk) {
        VolumeFound v{disk, volume_name(prefix, disk), "", ""};
        for (const auto& source : sources) {
            SourceFile f = source->open(v.name, 0);
            if (f.stream) {
                v.where = f.where;
                v.image_form = f.image_form;
                break;
            }
        }
        // Disks up to the last start disk are recorded even when missing, with where left empty.
        // Past it, disks are kept only while found, since a file may run onto later volumes. With
        // last = 3 and only disk 4 beyond it present, the result is disks 1 to 4.
        if (disk > last && v.where.empty()) break;
        found.push_back(std::move(v));
    }
    return found;
}

std::vector<std::string> volume_conflicts(VolumeSources& sources, const std::string& prefix, const Catalog& catalog) {
    // What tells one copy of a volume from another: its size, and where the
    // sizes agree, its SHA-256.
    auto sizes = [](VolumeStream& stream) { return std::to_string(stream.size()); };
    auto digest = [](VolumeStream& stream) {
        Sha256 sha;
        std::array<std::uint8_t, 16384> buffer{};
        long n;
        while ((n = stream.read(buffer.data(), buffer.size())) > 0) sha.update(buffer.data(), static_cast<std::size_t>(n));
        // A read error yields the mark "unreadable", which differs from any digest.
        return n < 0 ? std::string("unreadable") : sha.hex();
    };
    std::vector<std::string> conflicts;
    for (const VolumeFound& v : locate_volumes(sources, prefix, catalog)) {
        if (v.where.empty()) continue;
        std::vector<std::string> places;
        std::vector<std::string> marks;
        auto mark_every_copy = [&](const auto& mark) {
            places.clear();
            marks.clear();
            for (const auto& source : sources) {
                // Every copy in every source is listed, counted through nth until the source has
                // no more.
                for (int nth = 0;; ++nth) {
                    SourceFile f = source->open(v.name, nth);
                    if (!f.stream) break;
                    places.push_back(f.where);
                    marks.push_back(mark(*f.stream));
                }
            }
        };
        auto all_same = [&] { return std::all_of(marks.begin(), marks.end(), [&](const std::string& m) { return m == marks[0]; }); };
        mark_every_copy(sizes);
        // A single copy cannot conflict.
        if (places.size() < 2) continue;
        // Equal sizes are not enough, so the copies are opened again and hashed. Differing sizes
        // skip the hashing.
        if (all_same()) mark_every_copy(digest);
        if (all_same()) continue;
        std::string held_by;
        for (std::size_t i = 0; i < places.size(); ++i)
            held_by += (i == 0 ? "" : (i + 1 == places.size() ? " and " : ", ")) + places[i];
        conflicts.push_back(v.name + " (disk " + std::to_string(v.disk) + ") is held by " + held_by +
                            " with different bytes: none of them is chosen");
    }
    return conflicts;
}

}  // namespace kittool
