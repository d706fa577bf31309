#include "installer/extract.h"

#include <string>

#include "installer/chkpath.h"
#include "installer/fatal.h"
#include "installer/status_display.h"
#include "kit/file_pass.h"
#include "kit/lzw.h"

namespace {

// Where the output of one file goes: a buffered stream fed by the expander,
// or a descriptor written chunk by chunk.
class Destination : public FileOutput {
public:
    bool create(const std::string& path, bool compressed) {
        compressed_ = compressed;
        return compressed ? stream_.create(path) : descriptor_.create(path);
    }
    ByteSink& stream() override { return stream_; }
    long write(const std::uint8_t* data, std::size_t n) override { return descriptor_.write(data, n); }
    // A compressed file's stream is checked too: a full disk seen only by
    // its write or close is a failure, never a success.
    bool close() { return compressed_ ? stream_.close() : (descriptor_.close(), true); }

private:
    bool compressed_ = false;
    fsys::FileSink stream_;
    fsys::OutputFile descriptor_;
};

void install_one(InstallState& st, const FileRecord& file, const std::string& destination_path) {
    Console& con = st.con;
    const char* path = destination_path.c_str();

    fsys::clear_read_only(destination_path);
    Destination out;
    if (!out.create(destination_path, file.compressed != 0)) fatal(con, MSG_CANNOT_OPEN_FOR_WRITING, path);

    StatusDisplay display(con, destination_path);
    const PassResult r = extract_file(st.volumes, file, out, display);
    const bool closed = out.close();
    switch (r.error) {
        case PassError::none:
        case PassError::size_mismatch:
            break;
        case PassError::bad_place:
        case PassError::no_next_volume:
            fatal(con, MSG_BAD_FILE_PLACE, path, st.volumes.current_disk(), 0L);
        case PassError::volume_unavailable:  // the installer asks for a disk until it comes
        case PassError::read_failed:
            fatal(con, MSG_CANNOT_READ_VOLUME, volume_name(st.volumes.prefix(), st.volumes.current_disk()).c_str());
        case PassError::chain_limit:
            fatal_text(con, kExpansionFatalMessage);
        case PassError::over_limit:
            fatal(con, MSG_WRITE_FAILED, path);
    }
    if (!closed || r.error == PassError::size_mismatch) fatal(con, MSG_WRITE_FAILED, path);
    con.write(msg(con.language, MSG_STATUS_CREATED));
    fsys::set_read_only(destination_path);
}

}  // namespace

bool DiskRequests::open_failed(std::int32_t disk, const std::string& name, int attempt, int) {
    // The first attempt is silent: a missing volume is only reported once
    // the user has been asked for its disk.
    if (attempt > 1) con_.say(MSG_CANNOT_OPEN_FOR_READING, name.c_str());
    con_.disk_request(disk, name);
    return true;
}

void install_files(InstallState& st) {
    Console& con = st.con;
    con.print("\n\n");
    st.volumes.set_prefix(st.catalog.header.volume_prefix);
    for (const FileRecord& file : st.catalog.files) {
        const PackageRecord& package = st.catalog.packages[static_cast<std::size_t>(file.package)];
        if (package.selected == 0) continue;
        std::string destination_path = st.destination_drive + package.path + file.name;
        // A catalog entry that places a file before volume 1 or before the
        // start of a volume names no stored bytes at all.
        if (!file_place_valid(file)) {
            fatal(con, MSG_BAD_FILE_PLACE, destination_path.c_str(), file.disk, static_cast<long>(file.offset));
        }
        if (chkpath(st, destination_path) != 0) {
            con.say(MSG_NOT_INSTALLED, status_line, destination_path.c_str());
            continue;
        }
        install_one(st, file, destination_path);
    }
}
