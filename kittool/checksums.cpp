#include "kittool/checksums.h"

#include <cstdio>
#include <fstream>

namespace kittool {

void ChecksumWriter::add(std::string_view package_path, std::string_view file_name, const std::string& digest) {
    const std::string path = installed_path(package_path, file_name);
    // sha256sum's escaped form, for a name with a line end in it: a leading
    // "\" says the path's "\\", "\n" and "\r" stand for those bytes.
    if (path.find_first_of("\n\r") == std::string::npos) {
        text_ += digest + "  " + path + "\n";
        return;
    }
    text_ += "\\" + digest + "  ";
    for (char c : path) {
        if (c == '\\') text_ += "\\\\";
        else if (c == '\n') text_ += "\\n";
        else if (c == '\r') text_ += "\\r";
        else text_ += c;
    }
    text_ += "\n";
}

bool ChecksumWriter::write(const std::string& directory) const {
    const std::string path = directory + "/" + kChecksumName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    out.close();
    if (out) return true;
    std::remove(path.c_str());
    return false;
}

}  // namespace kittool
