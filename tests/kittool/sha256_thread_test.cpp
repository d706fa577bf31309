// The kit tool's digests on the digest thread: libcrypto's SHA-256 of files
// of every size around the thread's pieces, and what cannot be read back
// said as the kit tool's errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kit/sha256.h"
#include "kittool/error.h"
#include "kittool/sha256_thread.h"
#include "tests/support/data.h"
#include "tests/support/tempdir.h"

using kittool::Sha256Thread;

namespace {

// The expected digest is computed in the test's own thread, straight from the bytes, with no file
// or digest thread involved.
std::string sha256_of(const std::string& bytes) { return sha256_hex(bytes); }

TEST(Sha256Thread, LibcryptoDigestsOfWholeFiles) {
    testing_support::TempDir dir;
    Sha256Thread digests;
    // The sizes are zero, exactly one 256 KiB piece, one byte past a piece, and several pieces
    // plus 7 bytes.
    const std::vector<std::size_t> sizes = {0, 262144, 262145, 1048576 + 7};
    std::vector<std::string> bytes;
    std::vector<DigestThread::Id> ids;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        bytes.push_back(testing_support::random_bytes(sizes[i], static_cast<unsigned>(i)));
        testing_support::write_file(dir / std::to_string(i), bytes.back());
        const int fd = ::open((dir / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC);
        ids.push_back(digests.add(fd));
        ::close(fd);
        digests.complete(ids.back(), static_cast<std::int64_t>(sizes[i]));
    }
    // The digests are asked for last first, so each file's digest is taken out of the order in
    // which the files were added.
    for (std::size_t i = ids.size(); i-- > 0;) EXPECT_EQ(digests.hex(ids[i]), sha256_of(bytes[i])) << sizes[i];
}

TEST(Sha256Thread, AFileThatCannotBeReadBack) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "short", "12345");
    const int write_only = ::open((dir / "wo").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::write(write_only, "12345", 5), 5);
    const int short_file = ::open((dir / "short").c_str(), O_RDONLY | O_CLOEXEC);
    struct Case {
        const char* name;
        int fd;
        std::int64_t size;
        std::string said;
    };
    const Case cases[] = {
        {"opened for writing only", write_only, 5, "cannot read a file back for its SHA-256: Bad file descriptor"},
        {"shorter than said", short_file, 9, "cannot read a file back for its SHA-256: it ended before its last byte"},
        {"no descriptor at all", -1, 0, "cannot keep a file open for its SHA-256: Bad file descriptor"},
    };
    // One `Sha256Thread` serves every case, so a failed file must not stop the cases after it.
    Sha256Thread digests;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // `add` sits inside the `try` because descriptor -1 fails at `add` itself, with the
            // "cannot keep a file open" message. The other two cases fail only when `hex` reads
            // the file back.
            const DigestThread::Id id = digests.add(c.fd);
            digests.complete(id, c.size);
            digests.hex(id);
            ADD_FAILURE() << "no error";
        } catch (const kittool::KitToolError& e) {
            EXPECT_EQ(std::string(e.what()), c.said);
        }
    }
    ::close(write_only);
    ::close(short_file);
}

}  // namespace
