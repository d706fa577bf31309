#include "kittool/installed/installed.h"

#include <cstdio>
#include <iostream>

#include "kittool/error.h"
#include "kittool/option_parser.h"
#include "kittool/json.h"
#include "kittool/receipt.h"
#include "kittool/shown_text.h"

namespace kittool {

const char kInstalledUsage[] =
    "usage: kittool installed [--json] [--state-dir DIR]\n"
    "\n"
    "Lists the installations the receipts in the state directory record, one\n"
    "line each: the kit's prefix and name, the first 12 digits of the\n"
    "SHA-256 of its CATALOG.DAT, the destination, the packages, the files,\n"
    "the bytes and the date of the run (UTC).\n"
    "\n"
    "options:\n"
    "      --json           the same as JSON on standard output (UTF-8)\n"
    "      --state-dir DIR  where receipts live (also KITTOOL_STATE_DIR;\n"
    "                       default /var/lib/kittool for root,\n"
    "                       $XDG_STATE_HOME/kittool otherwise)\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 listed (none is no error); 1 a receipt cannot be read;\n"
    "2 usage error.\n";

namespace {

int usage_error(const std::string& why) {
    report_usage_error("installed", why);
    return kUsageStatus;
}

std::string package_names(const Receipt& r) {
    std::string out;
    for (const ReceiptPackage& p : r.packages) out += (out.empty() ? "" : ", ") + p.name;
    return out;
}

std::string as_json(const std::string& state_dir, const std::vector<StoredReceipt>& receipts,
                    const std::vector<std::string>& problems) {
    std::string out = "{\n  \"state_dir\": " + json_string(state_dir) + ",\n  \"installations\": [";
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        const Receipt& r = receipts[i].receipt;
        out += std::string(i ? ",\n" : "\n") + "    {\"prefix\": " + json_string(r.kit.prefix) +
               ", \"kit\": " + json_string(r.kit.name) + ", \"type\": " + json_string(r.kit.type) +
               ", \"licensee\": " + json_string(r.kit.licensee) +
               ", \"catalog_sha256\": " + json_string(r.kit.catalog_sha256) +
               ", \"destination\": " + json_string(r.destination) + ", \"packages\": [";
        for (std::size_t k = 0; k < r.packages.size(); ++k)
            out += std::string(k ? ", " : "") + json_string(r.packages[k].name);
        out += "], \"files\": " + std::to_string(r.files.size()) + ", \"bytes\": " + std::to_string(r.bytes()) +
               ", \"date\": " + json_string(r.date) + ", \"receipt\": " + json_string(receipts[i].file) + "}";
    }
    out += receipts.empty() ? "],\n" : "\n  ],\n";
    out += "  \"problems\": [";
    for (std::size_t i = 0; i < problems.size(); ++i) out += std::string(i ? ", " : "") + json_string(problems[i]);
    return out + "]\n}\n";
}

}  // namespace

int installed_command(const std::vector<std::string>& args) {
    static const option kOptions[] = {{"json", no_argument, nullptr, 'j'},
                                      {"state-dir", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    OptionParser parser("installed", args, "h", kOptions);
    std::vector<std::string> operands;
    bool json = false;
    std::string state_option;
    for (int c; (c = parser.next()) != OptionParser::kEnd;) {
        const std::string& given = parser.value();
        switch (c) {
            case OptionParser::kError: return kUsageStatus;
            case OptionParser::kOperand: operands.push_back(given); break;
            case 'j': json = true; break;
            case 's':
                if (given.empty()) return usage_error("--state-dir needs a directory");
                state_option = given;
                break;
            case 'h': std::cout << kInstalledUsage; return 0;
            default: break;
        }
    }
    if (!operands.empty()) return usage_error("takes no operands");
    std::string state_dir;
    try {
        state_dir = state_directory(state_option);
    } catch (const KitToolError& e) {
        return usage_error(e.what());
    }
    std::vector<std::string> problems;
    const std::vector<StoredReceipt> receipts = read_receipts(state_dir, problems);
    if (json) {
        std::fputs(as_json(state_dir, receipts, problems).c_str(), stdout);
    } else {
        for (const StoredReceipt& s : receipts) {
            const Receipt& r = s.receipt;
            std::printf("%s  %s  %.12s  %s  [%s]  %zu files  %lld bytes  %s\n", shown_text(r.kit.prefix).c_str(),
                        shown_text(r.kit.name).c_str(), r.kit.catalog_sha256.c_str(), shown_text(r.destination).c_str(),
                        shown_text(package_names(r)).c_str(), r.files.size(), static_cast<long long>(r.bytes()),
                        r.date.c_str());
        }
    }
    std::fflush(stdout);
    for (const std::string& p : problems) std::cerr << "kittool installed: " << p << "\n";
    return problems.empty() ? 0 : 1;
}

}  // namespace kittool
