/*
 * Hashes files in windows of kWindow at a time. Each window opens its files and hands every
 * descriptor to one Sha256Thread as a complete job of the size found earlier, then collects the
 * digests. A file that cannot be reached, opened or added gets a reason and no digest. Results
 * keep the input order.
 */
#include "kittool/check/tree_digests.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "kit/fs.h"
#include "kittool/sha256_thread.h"

namespace kittool {

namespace {

// Files open at once: each holds a descriptor, twice over in the thread.
constexpr std::size_t kWindow = 64;

}  // namespace

std::vector<HashResult> hash_files(const std::vector<FileToHash>& files) {
    std::vector<HashResult> out(files.size());
    Sha256Thread digests;
    for (std::size_t first = 0; first < files.size(); first += kWindow) {
        const std::size_t last = std::min(files.size(), first + kWindow);
        // ids[k] stays empty for a file that failed before being added, and that file keeps its
        // reason.
        std::vector<std::optional<DigestThread::Id>> ids(last - first);
        for (std::size_t i = first; i < last; ++i) {
            fsys::InputFile in;
            if (files[i].tree != nullptr) {
                fsys::BeneathFault fault;
                const std::optional<fsys::BeneathPlace> place = files[i].tree->place(files[i].relative, fault);
                if (!place) {
                    out[i].why = (fault.at.empty() ? files[i].tree->root() : fault.at) +
                                 fsys::beneath_fault_text(fault) + "; not followed";
                    continue;
                }
                if (!in.open_document_at(place->folder.get(), place->name)) {
                    out[i].why = fsys::document_refusal(errno);
                    continue;
                }
            } else if (!in.open_exactly(files[i].path)) {
                out[i].why = std::strerror(errno);
                continue;
            }
            try {
                // The digest thread works on its own descriptor, so `in` may close this one at the
                // end of the iteration.
                const DigestThread::Id id = digests.add(in.fd());
                // Declaring the size at once queues the whole file. A file that has shrunk since
                // it was found fails with "it ended before its last byte".
                digests.complete(id, files[i].size);
                ids[i - first] = id;
            } catch (const std::exception& e) {
                out[i].why = e.what();
            }
        }
        // From the end: what the thread has not begun, this thread takes.
        for (std::size_t k = ids.size(); k-- > 0;) {
            if (!ids[k]) continue;
            try {
                // hex hashes the job on this thread if the digest thread has not begun it. A read
                // failure comes back as an exception, caught here.
                out[first + k].digest = digests.hex(*ids[k]);
            } catch (const std::exception& e) {
                out[first + k].why = e.what();
            }
        }
    }
    return out;
}

}  // namespace kittool
