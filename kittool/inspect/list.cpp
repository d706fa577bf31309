/*
 * Implements `kittool list`: parses the options, opens the kit and its catalog through open_kit,
 * and renders the catalog in the form ListFormat picks. The table is for people, with aligned
 * columns and totals. The TSV form escapes backslash, tab and line ends so that each record stays
 * on one line. The JSON form converts the code page 850 texts to UTF-8 and is the only form that
 * also says where each volume was found. list_kit is the one dispatch point between the forms, and
 * saving_percent feeds the table's per-file and total saving columns.
 */
#include "kittool/inspect/list.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "kit/codepage.h"
#include "kit/extents.h"
#include "kittool/checksums.h"
#include "kittool/error.h"
#include "kittool/json_document.h"
#include "kittool/kit_reader.h"
#include "kittool/kit_sources.h"
#include "kittool/option_parser.h"
#include "kittool/shown_text.h"

namespace kittool {

// Printed as it stands for --help; the TSV fields and JSON keys it lists are the ones as_tsv and
// as_json build below, so a change to either must show here too.
const char kListUsage[] =
    "usage: kittool list [--tsv | --json] [--volumes SOURCE]... [KITDIR]\n"
    "\n"
    "Shows the kit in KITDIR (default: the current directory) as the installer\n"
    "reads its CATALOG.DAT: the header lines, the packages (name, default\n"
    "selection, size, default path) and the files (sizes, method, saving, the\n"
    "disk and offset of the first stored byte, package, name). The volume\n"
    "files are not read; 'kittool verify' does that. The catalog's code page\n"
    "850 texts are shown in UTF-8, as the installer shows them on a terminal.\n"
    "KITDIR may be a folder (which may hold the kit's disk images), a FAT12 or\n"
    "FAT16 disk image, or an archive (zip, 7z, tar with its compression, ISO\n"
    "9660) of the kit's files or of its disk images.\n"
    "\n"
    "options:\n"
    "  --tsv        one record per line, fields separated by tabs; a backslash,\n"
    "               tab, line feed or carriage return inside a field is written\n"
    "               \\\\, \\t, \\n or \\r; other characters as UTF-8;\n"
    "               header texts without the blanks that pad them:\n"
    "                 header  TYPE  LICENSEE  KIT  VOLUME_PREFIX\n"
    "                 package INDEX  NAME  PATH  SELECTED  SIZE\n"
    "                 file    INDEX  PACKAGE  NAME  METHOD  OUTPUT_SIZE\n"
    "                         STORED_SIZE  DISK  OFFSET\n"
    "               METHOD is 'stored' or 'compressed'; SELECTED is 1 or 0.\n"
    "  --json       one JSON object, in UTF-8 (the code page 850 texts\n"
    "               converted): {\"header\": {\"type\", \"licensee\", \"kit\",\n"
    "               \"volume_prefix\"}, \"packages\": [{\"index\", \"name\", \"path\",\n"
    "               \"selected\", \"size\"}], \"files\": [{\"index\", \"package\",\n"
    "               \"name\", \"installed_path\", \"method\", \"output_size\",\n"
    "               \"stored_size\", \"disk\", \"offset\"}], \"volumes\": [{\"disk\",\n"
    "               \"name\", \"source\", \"image_format\"}]}; selected is true or\n"
    "               false, installed_path is the file's path below the\n"
    "               destination with the default paths, as in SHA256.SUM;\n"
    "               source is where the volume is found first, null when\n"
    "               nowhere; image_format the form of the disk image it is in\n"
    "               (raw, TeleDisk, ImageDisk, CopyQM, gzip, xz, bzip2), null\n"
    "               when in none\n"
    "  --volumes SOURCE\n"
    "               look for volume files in SOURCE too, after KITDIR\n"
    "               (repeatable): a folder, a disk image or an archive\n"
    "  -h, --help   this text\n"
    "\n"
    "Exit status: 0 listed, 1 the catalog cannot be opened or the installer\n"
    "would refuse it (its message is shown), 2 usage error.\n";

namespace {

// printf-style formatting into a std::string: most lines fit the 512-byte stack buffer, and only
// longer ones cost a second pass.
template <typename... Args>
std::string format(const char* pattern, Args... args) {
    char line[512];
    int n = std::snprintf(line, sizeof line, pattern, args...);
    // A formatting error from snprintf yields an empty string, not a partial one.
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof line) return std::string(line, static_cast<std::size_t>(n));
    // snprintf returned the full length it needed, so the second pass can size exactly: for n =
    // 600 it formats into 601 bytes (room for the terminator), then trims to 600.
    std::string longer(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(longer.data(), longer.size(), pattern, args...);
    longer.resize(static_cast<std::size_t>(n));
    return longer;
}

// Any nonzero compressed flag counts as compressed.
const char* method_of(const FileRecord& file) { return file.compressed != 0 ? "compressed" : "stored"; }

// A catalog text (code page 850) as it is shown, in UTF-8, controls escaped.
std::string shown(std::string_view text) { return shown_kit_text(text); }

// A catalog text in UTF-8, left-aligned in `width` columns: the padding
// counts characters, not the bytes UTF-8 takes for them.
std::string padded(std::string_view text, std::size_t width) {
    std::string out = shown(text);
    // Code page 850 takes one byte per character, so the catalog text's byte count is the shown
    // width; a text already `width` long or longer gets no blanks and pushes the later columns
    // right.
    if (text.size() < width) out.append(width - text.size(), ' ');
    return out;
}

// A field of a tab-separated record, which may hold no tab or line end.
std::string tsv_field(std::string_view catalog_text) {
    // Converted before escaping, so the escapes act on the UTF-8 text; one pass over the
    // characters means a backslash added by an escape is never escaped again.
    const std::string text = cp850_to_utf8(catalog_text);
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    // Every other control as the terminal-safe text shows it.
    return shown_text(out);
}

// Fields joined by tabs, the record ended by a line feed; as_tsv passes the record kind ("header",
// "package" or "file") first, so the first field is never empty.
std::string tsv_record(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& f : fields) {
        if (!line.empty()) line += '\t';
        line += f;
    }
    return line + "\n";
}

std::string as_tsv(const Catalog& catalog) {
    const CatalogHeader& h = catalog.header;
    // Header texts are trimmed of their padding, but the volume prefix goes out as the catalog
    // holds it.
    std::string out = tsv_record({"header", tsv_field(trimmed(h.type)), tsv_field(trimmed(h.licensee)),
                                  tsv_field(trimmed(h.kit)), tsv_field(h.volume_prefix)});
    for (std::size_t i = 0; i < catalog.packages.size(); ++i) {
        const PackageRecord& p = catalog.packages[i];
        // The index written is the package's position in the catalog, which is the number file
        // records give in their package field.
        out += tsv_record({"package", std::to_string(i), tsv_field(p.name), tsv_field(catalog_path(p)),
                           p.selected != 0 ? "1" : "0", std::to_string(p.size)});
    }
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        const FileRecord& f = catalog.files[i];
        out += tsv_record({"file", std::to_string(i), std::to_string(f.package), tsv_field(f.name), method_of(f),
                           std::to_string(f.output_size), std::to_string(f.stored_size), std::to_string(f.disk),
                           std::to_string(f.offset)});
    }
    return out;
}

std::string as_json(const Catalog& catalog, const std::vector<VolumeFound>& volumes) {
    const CatalogHeader& h = catalog.header;
    Json packages = Json::array();
    for (std::size_t i = 0; i < catalog.packages.size(); ++i) {
        const PackageRecord& p = catalog.packages[i];
        packages.push_back({{"index", i},
                            {"name", cp850_to_utf8(p.name)},
                            {"path", cp850_to_utf8(catalog_path(p))},
                            {"selected", p.selected != 0},
                            {"size", p.size}});
    }
    Json files = Json::array();
    for (std::size_t i = 0; i < catalog.files.size(); ++i) {
        const FileRecord& f = catalog.files[i];
        const PackageRecord& p = catalog.packages[static_cast<std::size_t>(f.package)];
        files.push_back({{"index", i},
                         {"package", f.package},
                         {"name", cp850_to_utf8(f.name)},
                         {"installed_path", installed_path(p.path, f.name)},
                         {"method", method_of(f)},
                         {"output_size", f.output_size},
                         {"stored_size", f.stored_size},
                         {"disk", f.disk},
                         {"offset", f.offset}});
    }
    Json found = Json::array();
    for (const VolumeFound& v : volumes)
        found.push_back({{"disk", v.disk}, {"name", cp850_to_utf8(v.name)}, {"source", v.where.empty() ? Json() : Json(v.where)},
                         {"image_format", v.image_form.empty() ? Json() : Json(v.image_form)}});
    // The header's texts are trimmed here as in the TSV form; the volume prefix is kept whole.
    return json_text({{"header",
                       {{"type", cp850_to_utf8(trimmed(h.type))},
                        {"licensee", cp850_to_utf8(trimmed(h.licensee))},
                        {"kit", cp850_to_utf8(trimmed(h.kit))},
                        {"volume_prefix", cp850_to_utf8(h.volume_prefix)}}},
                      {"packages", std::move(packages)},
                      {"files", std::move(files)},
                      {"volumes", std::move(found)}});
}

std::string as_table(const Catalog& catalog) {
    const CatalogHeader& h = catalog.header;
    std::string out;
    out += "Kit:      " + shown(trimmed(h.kit)) + "\n";
    out += "Type:     " + shown(trimmed(h.type)) + "\n";
    out += "Licensee: " + shown(trimmed(h.licensee)) + "\n";
    // The catalog knows where files start; its number line, which the kit
    // tool writes as the count of volumes it made, covers a last file that
    // runs on into a volume where no file starts.
    const std::int32_t volumes = std::max(volume_count(catalog.files), h.number);
    // One volume names only prefix1.DAT; more name the range, as prefix1.DAT to prefix3.DAT for
    // three.
    out += "Volumes:  " + std::to_string(volumes) + (volumes == 1 ? " volume, " : " volumes, ") +
           shown(h.volume_prefix) + "1.DAT" + (volumes > 1 ? " to " + shown(h.volume_prefix) + std::to_string(volumes) + ".DAT" : "") +
           "\n\n";

    out += "Package               Default        Size  Path\n";
    out += "--------------------  -------  ----------  ----\n";
    std::int64_t default_total = 0;
    for (const PackageRecord& p : catalog.packages) {
        out += padded(p.name, 20) + format("  %-7s  %10ld  ", p.selected != 0 ? "yes" : "no", static_cast<long>(p.size)) +
               shown(catalog_path(p)) + "\n";
        // The total under the packages counts only those selected by default, which is what the
        // label beneath it says.
        if (p.selected != 0) default_total += p.size;
    }
    out += format("%-20s  %-7s  ----------\n", "", "");
    out += format("%-20s  %-7s  %10lld  selected by default\n\n", "", "", static_cast<long long>(default_total));

    out += "    Length      Stored  Method      Cmpr  Disk      Offset  Package               Name\n";
    out += "----------  ----------  ----------  ----  ----  ----------  --------------------  ----\n";
    std::int64_t output_total = 0;
    std::int64_t stored_total = 0;
    for (const FileRecord& f : catalog.files) {
        const PackageRecord& p = catalog.packages[static_cast<std::size_t>(f.package)];
        // The sizes are cast to long for %ld; the running totals below use long long and %lld.
        out += format("%10ld  %10ld  %-10s  %3ld%%  %4ld  %10ld  ", static_cast<long>(f.output_size),
                      static_cast<long>(f.stored_size), method_of(f), saving_percent(f.output_size, f.stored_size),
                      static_cast<long>(f.disk), static_cast<long>(f.offset)) +
               padded(p.name, 20) + "  " + shown(f.name) + "\n";
        output_total += f.output_size;
        stored_total += f.stored_size;
    }
    // The totals stand under the sizes, the saving and the names.
    const std::string to_names(42, ' ');
    out += "----------  ----------              ----" + to_names + "-------\n";
    out += format("%10lld  %10lld              %3ld%%%s%zu file%s\n",
                  static_cast<long long>(output_total), static_cast<long long>(stored_total),
                  saving_percent(output_total, stored_total), to_names.c_str(), catalog.files.size(),
                  catalog.files.size() == 1 ? "" : "s");
    return out;
}

}  // namespace

// The saved share is taken in half-percent steps, then halved with rounding away from zero.
long saving_percent(std::int64_t output_size, std::int64_t stored_size) {
    // An empty file, or a negative size, has nothing to save, which also keeps the division below
    // from dividing by zero.
    if (output_size <= 0) return 0;
    const std::int64_t saved = output_size - stored_size;
    // Rounded half away from zero, as a listing would show it.
    const std::int64_t scaled = saved * 200 / output_size;
    // For output 1000 and stored 333: saved 667, scaled 667*200/1000 = 133, giving (133+1)/2 = 67.
    // For output 100 and stored 103: scaled -6, giving (-6-1)/2 = -3, since integer division
    // truncates toward zero.
    return static_cast<long>(scaled >= 0 ? (scaled + 1) / 2 : (scaled - 1) / 2);
}

std::string list_kit(const Catalog& catalog, ListFormat list_format, const std::vector<VolumeFound>& volumes) {
    switch (list_format) {
        case ListFormat::tsv: return as_tsv(catalog);
        case ListFormat::json: return as_json(catalog, volumes);
        // The table case leaves the switch and shares the fall-through return with any value not
        // named above.
        case ListFormat::table: break;
    }
    return as_table(catalog);
}

int list_command(const std::vector<std::string>& args) {
    KitArguments a;
    // Only --tsv and --json are accepted as flags beyond the common kit options; any other is a
    // usage error with exit status 2.
    if (!parse_kit_arguments("list", args, {"--tsv", "--json"}, a)) return kUsageStatus;
    if (a.help) {
        std::cout << kListUsage;
        return 0;
    }
    ListFormat list_format = ListFormat::table;
    // Repeating the same format flag is allowed; only naming both is refused.
    for (const std::string& flag : a.flags) {
        const ListFormat wanted = flag == "--tsv" ? ListFormat::tsv : ListFormat::json;
        if (list_format != ListFormat::table && list_format != wanted) {
            report_usage_error("list", "--tsv and --json exclude each other");
            return kUsageStatus;
        }
        list_format = wanted;
    }
    const std::string& directory = a.directory;

    try {
        // open_kit reports a bad argument, such as a --volumes source that cannot be read, as
        // KitUsageError (status 2) and any other failure as KitToolError (status 1).
        auto [sources, catalog] = open_kit(directory, a.volumes);
        std::vector<VolumeFound> volumes;
        // Only the JSON form names volumes, so the other forms skip the search and pass an empty
        // list.
        if (list_format == ListFormat::json) volumes = locate_volumes(sources, catalog.header.volume_prefix, catalog);
        std::cout << list_kit(catalog, list_format, volumes);
        std::cout.flush();
        // A failed write to standard output turns into exit status 1, although the listing itself
        // was built.
        return std::cout ? 0 : 1;
    } catch (const KitUsageError& e) {
        report_usage_error("list", e.what());
        return kUsageStatus;
    } catch (const KitToolError& e) {
        std::cerr << "kittool list: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace kittool
