/*
 * Implements the installed subcommand: it parses the options, reads every stored receipt from the
 * state directory, and then narrows the receipts either by DEST (and an optional KIT prefix) or by
 * the --owner path. Output is JSON, absolute names, one owner line per match, or a table. In DEST
 * and --owner modes, `paths` is filled in step with `receipts`, so entry i of one belongs to entry
 * i of the other. Receipts that cannot be read are collected as problems rather than thrown. They
 * go to standard error after standard output is flushed, and they make the exit status 1.
 */
#include "kittool/installed/installed.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "kit/fs.h"
#include "kittool/error.h"
#include "kittool/extract/plan.h"
#include "kittool/json_document.h"
#include "kittool/option_parser.h"
#include "kittool/receipt_json.h"
#include "kittool/receipt_scan.h"
#include "kittool/shown_text.h"
#include "kittool/state_directory.h"

namespace kittool {

const char kInstalledUsage[] =
    "usage: kittool installed [--json] [--state-dir DIR]\n"
    "       kittool installed [--json] [--state-dir DIR] DEST [KIT]\n"
    "       kittool installed [--json] [--state-dir DIR] --owner PATH\n"
    "\n"
    "Lists the installations the receipts in the state directory record, one\n"
    "line each under a header: the kit's prefix and name, the first 12 digits\n"
    "of the SHA-256 of its CATALOG.DAT, the files, the bytes, the date of the\n"
    "run (UTC), the destination and the packages. With DEST, the directories\n"
    "and files of the installations there (of the kit KIT, a prefix, if\n"
    "given), one absolute name a line. With --owner, the installation PATH\n"
    "belongs to.\n"
    "\n"
    "options:\n"
    "      --json           the same as JSON on standard output (UTF-8)\n"
    "      --owner PATH     name the installation the file or directory PATH\n"
    "                       belongs to\n"
    "      --state-dir DIR  where receipts live (also KITTOOL_STATE_DIR;\n"
    "                       default /var/lib/kittool for root,\n"
    "                       $XDG_STATE_HOME/kittool otherwise)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 listed (none is no error); 1 a receipt cannot be read,\n"
    "nothing is installed in DEST, or no installation holds PATH; 2 usage\n"
    "error.\n";

namespace {

// Reports the reason under the subcommand's name and yields kUsageStatus, so each caller can
// reject its input with a single return statement.
int usage_error(const std::string& why) {
    report_usage_error("installed", why);
    return kUsageStatus;
}

struct InstalledOptions {
    bool json = false;
    std::string state_dir;
    std::string owner;                  // --owner PATH, "" when not given
    std::vector<std::string> operands;  // DEST [KIT]
};

// Gives the package names in receipt order: the JSON "packages" member uses them as they are, and
// the table joins them with ", ".
std::vector<std::string> package_names(const Receipt& r) {
    std::vector<std::string> names;
    for (const ReceiptPackage& p : r.packages) names.push_back(p.name);
    return names;
}

// One installation as the listing gives it: what people ask of it, not
// the whole receipt (its file lists are for --owner and DEST).
Json listed(const StoredReceipt& s) {
    const Receipt& r = s.receipt;
    // Json is an ordered object, so this member order is the order the JSON output shows. "files"
    // is the number of file entries in the receipt, and "receipt" is the StoredReceipt's file
    // field.
    return {{"prefix", r.kit.prefix},          {"kit", r.kit.name},
            {"type", r.kit.type},              {"licensee", r.kit.licensee},
            {"catalog_sha256", r.kit.catalog_sha256}, {"destination", r.destination},
            {"packages", package_names(r)},    {"files", r.files.size()},
            {"bytes", r.bytes()},              {"date", r.date},
            {"receipt", s.file}};
}

// The absolute names an installation holds below its destination: the
// directories its runs made and its files, parents before what they hold.
std::vector<std::string> held_paths(const Receipt& r) {
    std::vector<std::string> paths;
    for (const std::string& d : r.directories) paths.push_back(below(r.destination, d));
    for (const ReceiptFile& f : r.files) paths.push_back(below(r.destination, f.path));
    // The sort decides the final order whatever order the loops used, and a parent comes first
    // because it is a prefix: "/d/a" sorts before "/d/a/b".
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Characters, not bytes: names are UTF-8.
std::size_t width_of(const std::string& text) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "é" (C3 A9) counts as
    // 1. Each stray byte of broken UTF-8 counts as one character.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The listing as a table under a header, each column as wide as its
// widest entry; numbers to the right.
void print_table(const std::vector<StoredReceipt>& receipts) {
    const std::vector<std::string> header = {"Prefix", "Kit", "Catalog", "Files", "Bytes", "Date", "Destination", "Packages"};
    // Must stay index-aligned with header: only Files and Bytes are right-aligned.
    const std::vector<bool> numeric = {false, false, false, true, true, false, false, false};
    std::vector<std::vector<std::string>> rows = {header};
    for (const StoredReceipt& s : receipts) {
        const Receipt& r = s.receipt;
        std::string packages;
        // Joins the names with ", ", putting no separator before the first one.
        for (const std::string& name : package_names(r)) packages += (packages.empty() ? "" : ", ") + name;
        // Only the first 12 hex digits of the catalog digest are shown; substr returns a shorter
        // digest whole. The text columns pass through shown_text before their width is measured.
        rows.push_back({shown_text(r.kit.prefix), shown_text(r.kit.name), r.kit.catalog_sha256.substr(0, 12),
                        std::to_string(r.files.size()), std::to_string(r.bytes()), shown_text(r.date),
                        shown_text(r.destination), shown_text(packages)});
    }
    // The header row is measured too, so no column is narrower than its title.
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], width_of(row[c]));
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // The loop above made widths[c] at least width_of(row[c]), so this subtraction cannot
            // wrap.
            const std::string pad(widths[c] - width_of(row[c]), ' ');
            const bool last = c + 1 == row.size();
            // Numbers are padded on the left and text on the right, except the last column, which
            // gets no trailing spaces. For example, a Files column 5 wide shows "12" as "   12".
            line += numeric[c] ? pad + row[c] : last ? row[c] : row[c] + pad;
            if (!last) line += "  ";
        }
        std::fputs((line + "\n").c_str(), stdout);
    }
}

// True when `path` names the same entry as `held` does: as written, or
// with the links on its way resolved as the receipt's destination was.
bool same_path(const std::string& path, const std::string& resolved, const std::string& held) {
    return held == path || held == resolved;
}

std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

int installed_command(const std::vector<std::string>& args) {
    // A getopt_long table, closed by the all-null entry; -h is the only short option.
    static const option kOptions[] = {{"json", no_argument, nullptr, 'j'},
                                      {"owner", required_argument, nullptr, 'o'},
                                      {"state-dir", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    OptionParser parser("installed", args, "h", kOptions);
    parser.name_value("--owner", "a path");
    InstalledOptions options;
    bool owner_given = false;
    for (int c; (c = parser.next()) != OptionParser::kEnd;) {
        const std::string& given = parser.value();
        switch (c) {
            case OptionParser::kError: return kUsageStatus;
            case OptionParser::kOperand: options.operands.push_back(given); break;
            case 'j': options.json = true; break;
            case 'o':
                // A second --owner is refused rather than replacing the first, while a repeated
                // --state-dir keeps the last value given.
                if (owner_given) return usage_error("--owner is given once");
                if (given.empty()) return usage_error("--owner needs a path");
                options.owner = given;
                owner_given = true;
                break;
            case 's':
                if (given.empty()) return usage_error("--state-dir needs a directory");
                options.state_dir = given;
                break;
            case 'h': std::cout << kInstalledUsage; return 0;
            default: break;
        }
    }
    // DEST and --owner choose different filters, so they cannot be combined.
    if (owner_given && !options.operands.empty()) return usage_error("--owner takes no DEST");
    if (options.operands.size() > 2) return usage_error("too many operands");
    // An empty DEST is refused before absolute_name ever sees it.
    if (!options.operands.empty() && options.operands[0].empty()) return usage_error("DEST is empty");
    std::string state_dir;
    try {
        // The option is passed as given ("" when absent) for state_directory to resolve; any
        // KitToolError it throws is reported as a usage error.
        state_dir = state_directory(options.state_dir);
    } catch (const KitToolError& e) {
        return usage_error(e.what());
    }
    std::vector<std::string> problems;
    // Receipts that cannot be read add to `problems` instead of stopping the run, so the readable
    // ones are still listed.
    std::vector<StoredReceipt> receipts = read_receipts(state_dir, problems);

    // Which installations to show, and which of their names.
    std::string none;  // what to say when none is left
    // Holds one list of held names per kept receipt, in the same order as receipts; in the plain
    // listing it stays empty.
    std::vector<std::vector<std::string>> paths;
    if (!options.operands.empty()) {
        // Matching is by exact string equality with each receipt's recorded destination, after
        // DEST is made absolute.
        const std::string absolute = fsys::absolute_name(options.operands[0]);
        std::erase_if(receipts, [&](const StoredReceipt& s) {
            return s.receipt.destination != absolute ||
                   (options.operands.size() > 1 && s.receipt.kit.prefix != options.operands[1]);
        });
        for (const StoredReceipt& s : receipts) paths.push_back(held_paths(s.receipt));
        none = "no installation" + (options.operands.size() > 1 ? " of the kit " + options.operands[1] : "") +
               " is recorded in " + absolute + " (state directory " + state_dir + ")";
    } else if (owner_given) {
        // The path is tried both as written (with trailing slashes removed, so "/opt/x/" matches a
        // held "/opt/x") and as an absolute name, so that a relative path can still match.
        const std::string written = without_trailing_slashes(options.owner);
        const std::string resolved = fsys::absolute_name(options.owner);
        std::vector<StoredReceipt> owners;
        // A receipt is moved into owners only when it holds the path, which keeps receipts and
        // paths aligned; the moved-from entries are dropped with the old vector.
        for (StoredReceipt& s : receipts) {
            std::vector<std::string> held;
            for (const std::string& p : held_paths(s.receipt))
                if (same_path(written, resolved, p)) held.push_back(p);
            if (held.empty()) continue;
            paths.push_back(std::move(held));
            owners.push_back(std::move(s));
        }
        receipts = std::move(owners);
        none = "no installation holds " + resolved + " (state directory " + state_dir + ")";
    }

    if (options.json) {
        Json installations = Json::array();
        for (std::size_t i = 0; i < receipts.size(); ++i) {
            Json entry = listed(receipts[i]);
            // This test fails in the plain listing, where paths is empty, so those entries get no
            // "paths" member.
            if (i < paths.size()) entry["paths"] = paths[i];
            installations.push_back(std::move(entry));
        }
        // The document is printed even when nothing matched or some receipts failed; the error
        // note and the status follow below.
        std::fputs(json_text({{"state_dir", state_dir}, {"installations", std::move(installations)}, {"problems", problems}})
                       .c_str(),
                   stdout);
    } else if (!options.operands.empty()) {
        for (const std::vector<std::string>& held : paths)
            for (const std::string& p : held) std::printf("%s\n", shown_text(p).c_str());
    } else if (owner_given) {
        for (std::size_t i = 0; i < receipts.size(); ++i) {
            const Receipt& r = receipts[i].receipt;
            // paths[i] holds at least one name, because owner mode kept only receipts with a
            // non-empty list; only the first is shown.
            std::printf("%s: %s (%s in %s)\n", shown_text(r.kit.prefix).c_str(), shown_text(paths[i].front()).c_str(),
                        shown_text(r.kit.name).c_str(), shown_text(r.destination).c_str());
        }
    } else if (!receipts.empty()) {
        print_table(receipts);
    } else if (problems.empty()) {
        std::printf("No installation is recorded in %s.\n", shown_text(state_dir).c_str());
    }
    // Flushing first makes the listing come out before the problems when both streams reach the
    // same terminal.
    std::fflush(stdout);
    for (const std::string& p : problems) std::cerr << "kittool installed: " << p << "\n";
    // `none` is set only in DEST and --owner modes, so an empty plain listing is an error only
    // when a receipt failed to read.
    if (!none.empty() && receipts.empty()) {
        std::cerr << "kittool installed: " << none << "\n";
        return 1;
    }
    return problems.empty() ? 0 : 1;
}

}  // namespace kittool
