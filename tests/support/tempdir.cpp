/*
 * Gives tests temporary directories and whole-file helpers. TempDir makes a unique directory with
 * mkdtemp when built, and removes the whole tree when destroyed, after giving owner read, write
 * and search rights to the subdirectories. The free functions write, read and inspect files,
 * reporting failures through gtest.
 */
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; TMPDIR=/var/tmp gives /var/tmp/kittest.XXXXXX.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kittest.XXXXXX";
    // mkdtemp rewrites the X's in place, so it needs a writable, nul-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files and directories must be made writable before removal.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Symlinked directories are skipped, so targets outside the tree keep their modes; a
        // directory is visited before its entries are read, so adding the bits first lets them be
        // listed and removed.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    // Errors are swallowed through ec; a failed removal is not reported.
    fs::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // ASSERT_TRUE returns only from write_file; the test goes on, marked failed.
    ASSERT_TRUE(out) << "cannot write " << path;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The test is marked failed but continues with empty contents.
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symlink still counts as existing; is_directory
    // below uses stat and does follow them.
    return lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

unsigned mode_of(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    // Keeps the setuid, setgid and sticky bits as well as rwx; 0 when stat fails, which looks the
    // same as mode 0.
    return st.st_mode & 07777;
}

std::vector<std::string> list_tree(const std::string& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // An error, such as a missing root, ends the listing quietly with what was gathered.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Lexically: a link is listed under its own name, not its target's.
        out.push_back(it->path().lexically_relative(root).string());
    }
    // Sorted so results do not depend on the order in which the directory lists its entries.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace testing_support
