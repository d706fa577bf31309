// The READMEs are the newcomer's map: every file or folder of the
// repository they name in backquotes (`tests/life/`, `kit/fat_image`,
// `bench/run.sh`) must be there, so that a move or a rename does not leave
// them pointing at nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <sys/stat.h>

#include "tests/support/tempdir.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

TEST(Readme, EveryPathItNamesIsThere) {
    const std::string root = SOURCE_DIR;
    // A path of the repository: one of its top folders, then names.
    static const std::regex path(
        R"(`((?:kit|installer|kittool|checksum|common|tests|bench|fuzz|scripts|ansible|man|completion|packaging|demo)/[A-Za-z0-9_./-]*)`)");
    for (const std::string name : {"README.md", "bench/README.md"}) {
        SCOPED_TRACE(name);
        const std::string readme = testing_support::read_file(root + "/" + name);
        ASSERT_FALSE(readme.empty());
        int named = 0;
        for (std::sregex_iterator it(readme.begin(), readme.end(), path), end; it != end; ++it) {
            const std::string p = (*it)[1];
            if (p.rfind("demo/out/", 0) == 0) continue;  // what the demo makes when it runs
            // `kit/fat_image` names the pair fat_image.h and fat_image.cpp.
            const bool found =
                exists(root + "/" + p) || exists(root + "/" + p + ".h") || exists(root + "/" + p + ".cpp");
            EXPECT_TRUE(found) << name << " names " << p << ", which is not in the repository";
            ++named;
        }
        EXPECT_GT(named, 0);
    }
}
