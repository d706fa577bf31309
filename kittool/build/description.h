// The kit description that `kittool build` reads: the header texts, the
// packages in order, and for each package its files, listed one by one or
// taken from a directory tree. The grammar is in the build usage text.
#pragma once

#include <string>
#include <vector>

#include "kit/catalog.h"

namespace kittool {

// The description is UTF-8 text; names, paths and header texts are kept as
// they go to the catalog, in code page 850. Sources stay the system's names.
struct DescribedFile {
    std::string source;  // where the bytes come from, as the tool opens it
    std::string name;    // the name in the kit, relative to the package path
};

struct DescribedPackage {
    std::string name;
    std::string path;    // with a leading separator, without a trailing one
    bool selected = false;
    std::vector<DescribedFile> files;
};

struct KitPlan {
    CatalogHeader header;
    bool number_given = false;  // else line 3 holds the number of volumes
    std::vector<DescribedPackage> packages;
    std::vector<std::string> hidden_left_out;  // what "tree" did not take, as SOURCE paths
};

// Reads and checks a description; every name, path and header text is
// checked here, where it enters. Throws KitToolError ("file:line: why", or
// "file:line:column: why" for a character the catalog cannot hold). A
// "tree" takes names beginning with "." only when `include_hidden`.
KitPlan read_description(const std::string& description_path, bool include_hidden);

// The regular files below `directory`, as "/"-separated names relative to
// it, in byte order of their names at every level. Without
// `include_hidden`, a file or directory whose name begins with "." is left
// out and its path added to `left_out`.
std::vector<std::string> walk_tree(const std::string& directory, bool include_hidden,
                                   std::vector<std::string>& left_out);

}  // namespace kittool
