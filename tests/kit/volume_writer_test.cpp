// The volume writer lays files out by the very step the pass reads them
// with: whatever the volume size and the files, every file the writer placed
// reads back whole through the pass, and no file names a volume that is not
// there.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kit/compress.h"
#include "kit/file_pass.h"
#include "kit/memsink.h"
#include "kit/volume_writer.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::TempDir;

// Every failed volume open gets the answer false, whatever the volume number, path or the two
// codes passed with it. The set built from it is given only the folder the writer filled, so every
// volume a record names must already be there.
class GiveUp : public VolumeOpener {
public:
    bool open_failed(std::int32_t, const std::string&, int, int) override { return false; }
};

// A file's bytes in memory, stored or expanded.
class MemoryOutput : public FileOutput {
public:
    // Bytes reach this output by two routes: through write(), appended straight to `bytes`, or
    // through the sink handed out here. take() puts the direct bytes first, so the order holds
    // only when a file uses one route, or writes directly before it streams.
    ByteSink& stream() override { return sink; }
    // Always reports all `n` bytes as taken, so a short write never shows up here.
    long write(const std::uint8_t* data, std::size_t n) override {
        bytes.append(reinterpret_cast<const char*>(data), n);
        return static_cast<long>(n);
    }
    std::string take() { return bytes + sink.take(); }

    MemorySink sink;
    std::string bytes;
};

// The catalog record the writer's position produced, kept beside the bytes it must give back, so
// each file can be read through the pass and compared.
struct Placed {
    FileRecord record;
    std::string data;
};

// Writes `files` (compressed where asked) into volumes of `volume_size`.
std::vector<Placed> write_kit(const TempDir& dir, std::int64_t volume_size, const std::vector<std::string>& files,
                              bool compress, int& volumes) {
    // The prefix "V" makes volume names like V1.DAT, the name the failing-create test below
    // expects.
    VolumeWriter writer(dir.path(), "V", volume_size);
    LzwCompressor compressor;
    std::vector<Placed> placed;
    for (const std::string& data : files) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        FileRecord r;
        // The plain size. stored_size matches it for a stored file and is the compressed count
        // otherwise.
        r.output_size = static_cast<std::int32_t>(data.size());
        VolumePosition at;
        if (compress) {
            // Tells the writer whether any bytes follow. In the case {512, 0}, the empty second
            // file keeps the position at the end of full volume 1 (offset 512), and no volume 2 is
            // opened.
            at = writer.start_file(!data.empty());
            VolumeSink sink(writer);
            // finish() flushes what the compressor still holds into the sink. Only after it does
            // sink.count() give the whole stored size.
            compressor.write(sink, bytes, data.size());
            compressor.finish(sink);
            r.compressed = 1;
            r.stored_size = static_cast<std::int32_t>(sink.count());
        } else {
            at = writer.start_file(!data.empty());
            writer.write(bytes, data.size());
            r.stored_size = r.output_size;
        }
        // The position is taken before any byte is written, so it is where the pass must start
        // reading. The offset is narrowed to the record's 32-bit field.
        r.disk = at.disk;
        r.offset = static_cast<std::int32_t>(at.offset);
        placed.push_back({r, data});
    }
    // finish() runs before the count is read, so volumes() includes the last, partly filled
    // volume.
    writer.finish();
    volumes = writer.volumes();
    return placed;
}

TEST(VolumeWriter, EveryFileReadsBackThroughThePass) {
    struct Case {
        const char* what;
        std::int64_t volume_size;
        std::vector<std::size_t> sizes;
        // Worked number for the last case: 100+700+0+1+1500+511 = 2812 bytes, and 2812/512 is
        // about 5.5, so six volumes. For {512, 3}, 515 bytes need two.
        int volumes;  // volume files written
    };
    const std::vector<Case> cases = {
        {"no files: volume 1 all the same", 512, {}, 1},
        {"only empty files", 512, {0, 0}, 1},
        {"a file that fills its volume, then one on the next", 512, {512, 3}, 2},
        {"an empty file after a full volume stays on it", 512, {512, 0}, 1},
        {"files across several volume ends", 512, {100, 700, 0, 1, 1500, 511}, 6},
    };
    // A fixed seed gives every run the same files. Letters drawn from 'a' to 'c' repeat enough for
    // the compressor to shrink them.
    std::mt19937 rng(5);
    for (const Case& c : cases) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (compress ? ", compressed" : ", stored"));
            std::vector<std::string> files;
            for (std::size_t size : c.sizes) {
                std::string data(size, '\0');
                for (char& ch : data) ch = static_cast<char>('a' + rng() % 3);
                files.push_back(data);
            }
            TempDir dir;
            int volumes = 0;
            const std::vector<Placed> placed = write_kit(dir, c.volume_size, files, compress, volumes);
            // Compressed sizes are not set by the case, so the volume count is checked only for
            // stored files. The disk-range check below covers both modes.
            if (!compress) {
                EXPECT_EQ(volumes, c.volumes);
            }
            GiveUp opener;
            VolumeSet set("V", {dir.path()}, opener);
            FilePass pass;
            PassObserver quiet;
            for (const Placed& p : placed) {
                EXPECT_GE(p.record.disk, 1);
                EXPECT_LE(p.record.disk, volumes);
                // An empty file may sit exactly at the end of a full volume, so its offset may
                // equal the volume size. Any file with bytes must start inside one.
                EXPECT_LT(p.record.offset, c.volume_size + (p.data.empty() ? 1 : 0));
                MemoryOutput out;
                const PassResult r = pass.extract_file(set, p.record, out, quiet);
                EXPECT_EQ(r.error, PassError::none);
                EXPECT_TRUE(out.take() == p.data);
            }
        }
    }
}

// The writer is handed a folder that does not exist. The first start_file() is where volume 1 gets
// created, so that call throws, carrying the full path of V1.DAT.
TEST(VolumeWriter, AVolumeThatCannotBeCreatedIsThrownWithItsName) {
    TempDir dir;
    VolumeWriter writer(dir / "missing", "V", 512);
    try {
        writer.start_file(true);
        ADD_FAILURE() << "no error";
    } catch (const VolumeWriteError& e) {
        EXPECT_EQ(e.kind(), VolumeWriteError::Kind::cannot_create);
        EXPECT_EQ(e.path(), dir / "missing/V1.DAT");
    }
}

}  // namespace
