// The reader of a run's record (DEST/.velk-journal), which anyone who can
// write into DEST can plant, on arbitrary bytes: a record is read or
// refused with a reason; one that is read writes back to the very same
// bytes; and every entry the recovery would act on is a plain name below
// DEST, every part a name, with a kept-back name made for its own file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "kit/kit_names.h"
#include "kit/run_journal.h"
#include "kit/safe_write.h"

using fuzzcheck::expect;

namespace {

constexpr std::string_view kSuffix = "-0123456789abcdef.json";

void check_entry(const fsys::RecordedEntry& e) {
    if (!fsys::recorded_entry_problem(e, kSuffix).empty()) return;
    std::vector<std::string> parts;
    expect(split_below(e.path, KitNameKind::stored_path, parts) == KitNameProblem::none, "a name acted on is plain");
    expect(!parts.empty(), "a name acted on has a part");
    for (const std::string& part : parts)
        expect(!part.empty() && part != "." && part != ".." && part.find('/') == std::string::npos,
               "every part is a name");
    if (e.place == fsys::JournalPlace::state) expect(parts.size() == 1, "a name in the state folder stands alone");
    if (e.kind != fsys::JournalEntry::Kind::replaced) return;
    std::vector<std::string> kept;
    expect(split_below(e.kept, KitNameKind::stored_path, kept) == KitNameProblem::none && kept.size() == parts.size(),
           "a kept-back name lies beside its file");
    expect(fsys::untagged_name(kept.back(), fsys::kBackupTag) == parts.back(), "a kept-back name is its file's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string problem;
    const std::optional<fsys::RunRecord> record = fsys::read_run_record(text, problem);
    if (!record) {
        expect(!problem.empty(), "a refused record says why");
        return 0;
    }
    expect(fsys::run_record_text(*record) == text, "a record read writes back the same");
    for (const fsys::RecordedEntry& e : record->entries) check_entry(e);
    return 0;
}
