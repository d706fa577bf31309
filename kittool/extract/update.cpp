#include "kittool/extract/update.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "kit/codepage.h"
#include "kit/fs.h"
#include "kit/sha256.h"
#include "kittool/error.h"
#include "kittool/extract/names.h"
#include "kittool/file_sha256.h"
#include "kittool/kit_reader.h"
#include "kittool/receipt_json.h"
#include "kittool/receipt_name.h"
#include "kittool/receipt_scan.h"
#include "kittool/state_directory.h"

namespace kittool {

namespace {

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The SHA-256 of the kit's CATALOG.DAT, wherever it was read from.
std::string catalog_digest(const Catalog& catalog, VolumeSource& source) {
    std::string why;
    const std::string name = fsys::resolve_case(catalog.catalog_name);
    if (fsys::stat_entry(name).regular)
        if (std::optional<std::string> d = file_sha256(name, why)) return *d;
    SourceFile found = source.open(kCatalogName, 0);
    if (!found.stream) throw KitToolError("cannot read " + catalog.catalog_name + " again");
    Sha256 sha;
    std::uint8_t buffer[65536];
    for (;;) {
        const long n = found.stream->read(buffer, sizeof buffer);
        if (n < 0) throw KitToolError("cannot read " + found.where + " again");
        if (n == 0) break;
        sha.update(buffer, static_cast<std::size_t>(n));
    }
    return sha.hex();
}

// The digest of the file that stands at `place`: the receipt's when its
// stat signature has not changed since (the quick check), else read.
std::optional<std::string> standing_digest(const fsys::BeneathPlace& place, const fsys::EntryStat& st,
                                           const ReceiptFile* recorded, std::string& why) {
    if (recorded != nullptr && signature_of(st) == recorded->signature) return recorded->sha256;
    return file_sha256(place, why);
}

// What stands at `relative` below DEST, reached from DEST's descriptor;
// nothing there when the walk does not reach it (check_links has named
// every folder that stops it).
struct Standing {
    std::optional<fsys::BeneathPlace> place;
    fsys::EntryStat st;
};
Standing standing_at(const fsys::Beneath& tree, const std::string& relative) {
    Standing s;
    fsys::BeneathFault fault;
    s.place = tree.place(relative, fault);
    if (s.place) s.st = fsys::stat_entry_at(s.place->folder.get(), s.place->name);
    else s.st.error = fault.error;
    return s;
}

}  // namespace

Installation find_installation(const ExtractOptions& options, const Catalog& catalog, VolumeSource& source,
                               std::vector<std::string>& problems) {
    Installation in;
    in.state_dir = state_directory(options.state_dir);
    in.destination = fsys::absolute_name(options.destination);
    const std::string prefix = catalog.header.volume_prefix;
    in.receipt = receipt_path(in.state_dir, in.destination, prefix);
    in.catalog_sha256 = catalog_digest(catalog, source);
    for (StoredReceipt& s : read_receipts(in.state_dir, problems)) {
        if (s.receipt.destination != in.destination) continue;
        if (s.receipt.kit.prefix == prefix) in.previous = std::move(s.receipt);
        else in.others.push_back(std::move(s.receipt));
    }
    return in;
}

fsys::Beneath installation_tree(const ExtractPlan& plan, const Installation& installation) {
    fsys::Beneath tree(installation.links);
    tree.open(without_trailing_slashes(plan.destination));
    return tree;
}

void check_links(ExtractPlan& plan, Installation& installation) {
    if (!installation.previous) {
        installation.links.clear();
        for (const PlannedFile& f : plan.files)
            for (fsys::KnownLink& link : fsys::links_on_the_way(without_trailing_slashes(plan.destination), f.relative))
                if (std::find(installation.links.begin(), installation.links.end(), link) == installation.links.end())
                    installation.links.push_back(std::move(link));
        return;
    }
    installation.links = installation.previous->links;
    const fsys::Beneath tree = installation_tree(plan, installation);
    std::set<std::string> reported;
    auto walk = [&](const std::string& relative) {
        const std::size_t slash = relative.rfind('/');
        fsys::BeneathFault fault;
        if (tree.folder(slash == std::string::npos ? "" : relative.substr(0, slash), fault)) return;
        if (fault.error != ENOENT && reported.insert(fault.at).second)
            plan.problems.push_back(below(plan.destination, fault.at) + fsys::beneath_fault_text(fault) +
                                    "; nothing is read or written through it");
    };
    for (const PlannedFile& f : plan.files) walk(f.relative);
    for (const ReceiptFile& f : installation.previous->files) walk(f.path);
}

void check_claims(ExtractPlan& plan, const Installation& installation) {
    for (const PlannedFile& f : plan.files)
        for (const Receipt& other : installation.others)
            if (other.file(f.relative) != nullptr)
                plan.problems.push_back(f.target + " belongs to the kit " + other.kit.prefix + " installed there (" +
                                        other.kit.name + ")");
}

void plan_update(ExtractPlan& plan, const Installation& installation, OverwritePolicy policy) {
    const std::optional<Receipt>& previous = installation.previous;
    const bool always = policy == OverwritePolicy::always;
    const fsys::Beneath tree = installation_tree(plan, installation);
    const bool keep = policy == OverwritePolicy::keep;
    std::set<std::string> planned;
    std::vector<std::string> copy_names;  // the targets of the plan, then the copies chosen
    for (const PlannedFile& f : plan.files) copy_names.push_back(f.target);
    // The user's version of `target` is copied beside it before the run
    // replaces or removes it.
    auto keep_copy = [&](const std::string& target) {
        const std::string as = kept_copy_name(target, copy_names);
        copy_names.push_back(as);
        plan.kept_copies.push_back({target, as});
        return as;
    };
    for (PlannedFile& f : plan.files) {
        planned.insert(f.relative);
        if (f.action != FileAction::replace) continue;
        const Standing at = standing_at(tree, f.relative);
        const fsys::EntryStat& st = at.st;
        const ReceiptFile* recorded = previous ? previous->file(f.relative) : nullptr;
        std::string why;
        std::optional<std::string> standing;
        if (st.regular) {
            standing = standing_digest(*at.place, st, recorded, why);
            if (!standing) {
                plan.problems.push_back("cannot read " + f.target + ": " + why);
                continue;
            }
        }
        // The kit's bytes under a mode changed since the install are written
        // again, which gives the file the mode an install gives it; the
        // bytes themselves are the kit's, so nothing of the user's is lost.
        const bool mode_changed = recorded != nullptr && (st.mode & 07777) != (recorded->mode & 07777);
        if (standing && !f.digest.empty() && *standing == f.digest) {
            if (!mode_changed) f.action = FileAction::unchanged;
            continue;
        }
        const bool changed_here = recorded != nullptr && (!standing || *standing != recorded->sha256);
        const bool not_ours = recorded == nullptr && (!standing || !f.digest.empty());
        if ((changed_here || not_ours) && keep && standing) {
            f.action = FileAction::kept;
            continue;
        }
        if (changed_here && !always) {
            plan.problems.push_back(f.target + " was changed since it was installed (--overwrite=always replaces it " +
                                    "and keeps your version beside it, --overwrite=keep keeps it and skips the kit's)");
            continue;
        }
        if (not_ours && !always) {
            plan.problems.push_back(not_the_kits(f.target));
            continue;
        }
        // A kit without SHA256.SUM: the file is extracted and compared, and
        // stays as it stands when the bytes turn out the same; one whose
        // mode is to come back is written whatever they are.
        if (standing && f.digest.empty()) {
            if (!mode_changed) f.standing_digest = *standing;
            f.may_replace = always || recorded != nullptr;
            f.keep_if_different = keep && recorded == nullptr;
        }
        // The user's bytes are not lost with the file: a copy stays beside
        // it (made only if the file is in the end replaced).
        if (standing && (changed_here || recorded == nullptr) && always) f.kept_copy = keep_copy(f.target);
    }
    if (!previous) return;
    for (const ReceiptFile& old : previous->files) {
        if (planned.count(old.path) != 0) continue;
        const std::string target = below(plan.destination, old.path);
        const Standing at = standing_at(tree, old.path);
        const fsys::EntryStat& st = at.st;
        if (!st.exists) continue;
        // Something else stands where the file was: it is not ours to take.
        if (!st.regular) continue;
        std::string why;
        const std::optional<std::string> standing = standing_digest(*at.place, st, &old, why);
        if (!standing) {
            plan.problems.push_back("cannot read " + target + ": " + why);
            continue;
        }
        if (*standing != old.sha256) {
            if (keep) {
                plan.kept_removals.push_back(target);
                continue;
            }
            if (!always) {
                plan.problems.push_back(target + " was changed since it was installed (--overwrite=always removes " +
                                        "it and keeps your version beside it, --overwrite=keep leaves it)");
                continue;
            }
            keep_copy(target);
        }
        plan.removals.push_back(target);
    }
    std::set<std::string> kept_dirs;
    for (const PlannedFile& f : plan.files)
        for (std::size_t slash = f.relative.find('/'); slash != std::string::npos; slash = f.relative.find('/', slash + 1))
            kept_dirs.insert(f.relative.substr(0, slash));
    for (auto it = previous->directories.rbegin(); it != previous->directories.rend(); ++it)
        if (kept_dirs.count(*it) == 0) plan.emptied_directories.push_back(below(plan.destination, *it));
}

bool nothing_to_do(const ExtractPlan& plan, const Installation& installation) {
    if (!installation.previous || installation.previous->kit.catalog_sha256 != installation.catalog_sha256)
        return false;
    if (!plan.removals.empty() || plan.files.size() != installation.previous->files.size()) return false;
    const fsys::Beneath tree = installation_tree(plan, installation);
    for (const PlannedFile& f : plan.files) {
        if (f.action != FileAction::unchanged) return false;
        // The quick check trusted the receipt: it stays true only if the
        // signature and the mode are as it says.
        const ReceiptFile* recorded = installation.previous->file(f.relative);
        const fsys::EntryStat st = standing_at(tree, f.relative).st;
        if (recorded == nullptr || signature_of(st) != recorded->signature || st.mode != recorded->mode) return false;
    }
    return true;
}

std::string new_receipt(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options,
                        const Installation& installation, const RunOutcome& outcome) {
    Receipt r;
    r.destination = installation.destination;
    r.kit.prefix = catalog.header.volume_prefix;
    r.kit.type = kit_name_to_utf8(trimmed(catalog.header.type), false);
    r.kit.licensee = kit_name_to_utf8(trimmed(catalog.header.licensee), false);
    r.kit.name = kit_name_to_utf8(trimmed(catalog.header.kit), false);
    r.kit.catalog_sha256 = installation.catalog_sha256;
    r.source = options.kit_directory;
    r.date = utc_now();
    for (const PlannedPackage& p : plan.packages) r.packages.push_back({p.name, p.path});

    // The directories made by this run and by the runs before it that are
    // still needed, parents first.
    const std::string dest = without_trailing_slashes(plan.destination) + "/";
    std::set<std::string> gone(plan.emptied_directories.begin(), plan.emptied_directories.end());
    std::vector<std::string> dirs;
    if (installation.previous)
        for (const std::string& d : installation.previous->directories)
            if (gone.count(below(plan.destination, d)) == 0) dirs.push_back(d);
    for (const std::string& d : plan.new_directories)
        if (d.starts_with(dest) && d.size() > dest.size()) dirs.push_back(without_trailing_slashes(d.substr(dest.size())));
    std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
        return std::count(a.begin(), a.end(), '/') < std::count(b.begin(), b.end(), '/');
    });
    dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
    r.directories = dirs;

    r.links = installation.links;

    const fsys::Beneath tree = installation_tree(plan, installation);
    std::set<std::string> planned;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        planned.insert(f.relative);
        // A file kept as the user has it is not the kit's: the receipt goes
        // on saying what was installed there, so that check still names it
        // and the next update still asks; one never installed is not the
        // installation's.
        if (f.action == FileAction::kept || (i < outcome.kept.size() && outcome.kept[i])) {
            if (const ReceiptFile* old = installation.previous ? installation.previous->file(f.relative) : nullptr)
                r.files.push_back(*old);
            continue;
        }
        const fsys::EntryStat st = standing_at(tree, f.relative).st;
        ReceiptFile file;
        file.path = f.relative;
        file.size = st.size;
        file.mode = st.mode;
        file.signature = signature_of(st);
        file.sha256 = !outcome.digests[i].empty() ? outcome.digests[i] : !f.digest.empty() ? f.digest : f.standing_digest;
        r.files.push_back(std::move(file));
    }
    // A plain extract of more packages adds to what the receipt held.
    if (installation.previous && !options.update) {
        for (const ReceiptFile& old : installation.previous->files)
            if (planned.count(old.path) == 0) r.files.push_back(old);
        for (const ReceiptPackage& p : installation.previous->packages)
            if (std::none_of(r.packages.begin(), r.packages.end(), [&](const ReceiptPackage& q) { return q.name == p.name; }))
                r.packages.push_back(p);
    }
    return receipt_json(r);
}

}  // namespace kittool
