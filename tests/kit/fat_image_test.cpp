// The FAT reader on images built byte by byte in memory: what DOS put in a
// folder (long names and their checksums, the 0x05 escape, deleted entries,
// the end mark), files whose clusters are scattered, FAT16, and the
// geometry an image is known by. Hostile images made by the real tools are
// in the kit tool's end-to-end tests; arbitrary ones in the fuzz target.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "kit/fat_image.h"
#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// A diskette of 512-byte sectors and clusters: boot sector, one FAT, a root
// folder of 16 entries, then `clusters` clusters.
class TinyFat {
public:
    explicit TinyFat(std::uint32_t clusters, bool fat16 = false) : fat16_(fat16) {
        const std::uint32_t fat_bytes = fat16 ? (clusters + 2) * 2 : ((clusters + 2) * 3 + 1) / 2;
        fat_sectors_ = (fat_bytes + 511) / 512;
        const std::uint32_t total = 1 + fat_sectors_ + 1 + clusters;
        bytes_.assign(std::size_t{total} * 512, 0);
        bytes_[0] = 0xEB;
        bytes_[1] = 0x3C;
        bytes_[2] = 0x90;
        put16(11, 512);
        bytes_[13] = 1;
        put16(14, 1);
        bytes_[16] = 1;
        put16(17, 16);
        if (total < 65536) put16(19, total);
        else put32(32, total);
        bytes_[21] = 0xF8;
        put16(22, fat_sectors_);
        bytes_[510] = 0x55;
        bytes_[511] = 0xAA;
        set_fat(0, fat16 ? 0xFFF8 : 0xFF8);
        set_fat(1, fat16 ? 0xFFFF : 0xFFF);
    }

    void set_fat(std::uint32_t cluster, std::uint32_t value) {
        if (fat16_) return put16(512 + cluster * 2, value);
        const std::size_t at = 512 + cluster + cluster / 2;
        const std::uint32_t pair = bytes_[at] | (bytes_[at + 1] << 8);
        put16(at, (cluster & 1) != 0 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | value);
    }
    // A chain over `clusters`, in that order.
    void chain(const std::vector<std::uint32_t>& clusters) {
        for (std::size_t i = 0; i < clusters.size(); ++i)
            set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : (fat16_ ? 0xFFFF : 0xFFF));
    }
    std::size_t root() const { return std::size_t{1 + fat_sectors_} * 512; }
    std::size_t cluster(std::uint32_t c) const { return root() + 512 + std::size_t{c - 2} * 512; }
    // A short entry at `at`: 11 name bytes, attribute, first cluster, size.
    void entry(std::size_t at, const std::string& name11, std::uint8_t attr, std::uint32_t first, std::uint32_t size) {
        for (std::size_t i = 0; i < 11; ++i) bytes_[at + i] = static_cast<std::uint8_t>(name11[i]);
        bytes_[at + 11] = attr;
        put16(at + 26, first);
        put32(at + 28, size);
    }
    // One long-name entry holding up to 13 characters of `text`.
    void long_entry(std::size_t at, std::uint8_t order, const std::string& text, std::uint8_t checksum) {
        static const int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        bytes_[at] = order;
        bytes_[at + 11] = 0x0F;
        bytes_[at + 13] = checksum;
        for (std::size_t i = 0; i < 13; ++i) {
            const std::uint32_t c = i < text.size() ? static_cast<unsigned char>(text[i]) : (i == text.size() ? 0 : 0xFFFF);
            put16(at + static_cast<std::size_t>(kOffsets[i]), c);
        }
    }
    static std::uint8_t checksum(const std::string& name11) {
        std::uint8_t s = 0;
        for (char c : name11) s = static_cast<std::uint8_t>(((s & 1) << 7) + (s >> 1) + static_cast<std::uint8_t>(c));
        return s;
    }
    void fill(std::uint32_t c, char byte) { std::fill_n(bytes_.begin() + static_cast<long>(cluster(c)), 512, byte); }
    std::shared_ptr<const FatImage> open(FatProblem& problem) const {
        return FatImage::open(std::make_shared<MemoryImageBytes>(bytes_), problem);
    }
    std::vector<std::uint8_t>& bytes() { return bytes_; }

private:
    void put16(std::size_t at, std::uint32_t v) {
        bytes_[at] = static_cast<std::uint8_t>(v);
        bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    }
    bool fat16_;
    std::uint32_t fat_sectors_ = 0;
    std::vector<std::uint8_t> bytes_;
};

std::string read_all(VolumeStream& s, std::size_t chunk) {
    std::string out;
    std::vector<std::uint8_t> buffer(chunk);
    for (long n; (n = s.read(buffer.data(), buffer.size())) > 0;)
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    return out;
}

// DATA.BIN in the root folder, 1800 bytes over clusters 5, 6, 3 and 9: two
// runs and two single ones. Its bytes are returned.
std::string scattered_file(TinyFat& fat) {
    fat.chain({5, 6, 3, 9});
    fat.fill(5, 'a');
    fat.fill(6, 'b');
    fat.fill(3, 'c');
    fat.fill(9, 'd');
    fat.entry(fat.root(), "DATA    BIN", 0x20, 5, 1800);
    return std::string(512, 'a') + std::string(512, 'b') + std::string(512, 'c') + std::string(264, 'd');
}

TEST(FatImage, FolderEntriesAsDosWroteThem) {
    TinyFat fat(8);
    const std::size_t r = fat.root();
    fat.long_entry(r, 0x41, "Read me.txt", TinyFat::checksum("README~1TXT"));
    fat.entry(r + 32, "README~1TXT", 0x20, 0, 0);
    fat.long_entry(r + 64, 0x41, "Wrong sum.txt", 0x00);  // its checksum is not the short name's
    fat.entry(r + 96, "WRONGS~1TXT", 0x20, 0, 0);
    fat.entry(r + 128, "\x05" "LAUTE  TXT", 0x20, 0, 0);  // 0x05 stands for 0xE5
    fat.entry(r + 160, "\xE5" "ONE    TXT", 0x20, 0, 0);  // deleted
    fat.entry(r + 192, "KITDISK    ", 0x08, 0, 0);        // the volume label
    fat.entry(r + 256, "AFTER   TXT", 0x20, 0, 0);        // after the end mark at r + 224
    FatProblem problem;
    const auto image = fat.open(problem);
    ASSERT_NE(image, nullptr) << static_cast<int>(problem.code);
    std::vector<std::string> paths;
    for (const FatFile& f : image->files()) paths.push_back(f.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"Read me.txt", "WRONGS~1.TXT", "\xE5LAUTE.TXT"}));
    // Either name finds a file, in any case.
    EXPECT_NE(image->find("read ME.TXT", 0), nullptr);
    EXPECT_NE(image->find("readme~1.txt", 0), nullptr);
    EXPECT_EQ(image->find("Wrong sum.txt", 0), nullptr);
    EXPECT_EQ(image->find("READ ME.TXT", 1), nullptr);
}

TEST(FatImage, ScatteredClustersReadInOrder) {
    for (const bool fat16 : {false, true}) {
        SCOPED_TRACE(fat16 ? "FAT16" : "FAT12");
        TinyFat fat(fat16 ? 4100 : 12, fat16);
        const std::string expected = scattered_file(fat);
        FatProblem problem;
        const auto image = fat.open(problem);
        ASSERT_NE(image, nullptr) << static_cast<int>(problem.code);
        for (const std::size_t chunk : {1u, 100u, 512u, 16384u}) {
            auto stream = FatImage::open_file(image, image->files()[0]);
            EXPECT_EQ(stream->size(), 1800);
            EXPECT_EQ(read_all(*stream, chunk), expected) << chunk;
            ASSERT_TRUE(stream->seek(1000));
            EXPECT_EQ(read_all(*stream, chunk), expected.substr(1000)) << chunk;
        }
    }
}

// An image's clusters go to the output without passing through a buffer,
// run by run (inside the kernel for an image file, straight from memory for
// one taken out of an archive): the bytes must be the file's, in its
// chain's order, from any position, and a copy cut short leaves the read
// position where the reads go on.
TEST(FatImage, ScatteredClustersCopiedRunByRun) {
    TinyFat fat(12);
    const std::string expected = scattered_file(fat);
    TempDir tmp;
    const std::string image_path = tmp / "disk.img";
    write_file(image_path, std::string(fat.bytes().begin(), fat.bytes().end()));
    const int in = ::open(image_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    FatProblem problem;
    const auto in_file =
        FatImage::open(std::make_shared<FileImageBytes>(in, static_cast<std::int64_t>(fat.bytes().size())), problem);
    ASSERT_NE(in_file, nullptr) << static_cast<int>(problem.code);
    const auto in_memory = fat.open(problem);
    ASSERT_NE(in_memory, nullptr) << static_cast<int>(problem.code);

    struct Case {
        std::int64_t from;     // where the stream is sought to first
        std::int64_t copied;   // bytes asked of the copy, the rest read
    };
    const std::vector<Case> cases = {{0, 1800}, {0, 5000}, {1000, 800}, {100, 1}, {511, 514}, {0, 700}};
    for (const auto& [name, image] : {std::pair{"file", in_file}, std::pair{"memory", in_memory}}) {
        for (const Case c : cases) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(c.from) + "+" + std::to_string(c.copied));
            const std::string out_path = tmp / "out";
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(out, 0);
            auto stream = FatImage::open_file(image, image->files()[0]);
            ASSERT_TRUE(stream->seek(c.from));
            const std::int64_t done = stream->copy_to(out, c.copied);
            ::close(out);
            EXPECT_EQ(done, std::min<std::int64_t>(c.copied, 1800 - c.from));
            EXPECT_EQ(read_file(out_path) + read_all(*stream, 100), expected.substr(static_cast<std::size_t>(c.from)));
        }
    }
}

TEST(FatImage, KnownByItsBootSectorAndFirstFatEntry) {
    struct Case {
        const char* name;
        void (*change)(std::vector<std::uint8_t>& b);
        bool recognised;
    };
    const std::vector<Case> cases = {
        {"as made", [](std::vector<std::uint8_t>&) {}, true},
        {"no signature", [](std::vector<std::uint8_t>& b) { b[511] = 0; }, false},
        {"no jump", [](std::vector<std::uint8_t>& b) { b[0] = 0; }, false},
        {"a sector size that does not exist", [](std::vector<std::uint8_t>& b) { b[12] = 3; }, false},
        {"a FAT that does not repeat the media byte", [](std::vector<std::uint8_t>& b) { b[512] = 0xF0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TinyFat fat(8);
        c.change(fat.bytes());
        EXPECT_EQ(FatImage::recognise(MemoryImageBytes(fat.bytes())), c.recognised);
    }
}

}  // namespace
