// Kits read straight from disk images and archives, through the real
// kittool, with images and archives made by the real tools (mkfs.fat and
// mcopy, zip, bsdtar, xorriso): each gives the same files as the unpacked
// folder, damage inside an image is named as in a folder, and hostile
// images are refused quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The path of a program, "" when it is not installed.
std::string tool(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
        const std::string path = dir + name;
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// The tools a case needs that are missing, in words for the skip.
std::string missing(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        if (tool(n).empty()) out += (out.empty() ? "" : ", ") + n;
    if (!out.empty())
        out = "needs " + out +
              " (mtools, dosfstools, zip, libarchive-tools, xorriso, libdsk-utils: scripts/setup.sh installs them for "
              "the full run)";
    return out;
}

// Runs a command of the fixture's tools through the shell; fails the test
// when it fails.
void sh(const std::string& command, const std::string& cwd = "") {
    RunOptions o;
    o.cwd = cwd;
    o.env["MTOOLS_SKIP_CHECK"] = "1";
    const RunResult r = run({"/bin/sh", "-c", command}, "", o);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out << r.err;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Shell lines that convert the raw images in disks/ with dsktrans into
// `folder`, as DISK1.<ext> ... in libdsk's `type`.
std::string converted(const std::string& type, const std::string& folder, const std::string& ext) {
    return "mkdir " + folder + " && for d in 1 2 3; do dsktrans -itype raw -otype " + type + " disks/DISK$d.IMG " +
           folder + "/DISK$d." + ext + " >/dev/null 2>&1 || exit 1; done";
}

// Every file below `root` with its bytes.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const std::string& p : list_tree(root))
        if (!is_directory(root + "/" + p)) out[p] = read_file(root + "/" + p);
    return out;
}

// A raw image file edited in place: its FAT12 geometry read from the boot
// sector, entries and FAT links changed by hand.
class FatEdit {
public:
    explicit FatEdit(std::string path) : path_(std::move(path)), bytes_(read_file(path_)) {
        bps_ = u16(11);
        cluster_ = bps_ * static_cast<std::uint8_t>(bytes_[13]);
        fat_ = std::size_t{u16(14)} * bps_;
        fats_ = static_cast<std::uint8_t>(bytes_[16]);
        fat_size_ = std::size_t{u16(22)} * bps_;
        root_ = fat_ + fats_ * fat_size_;
        data_ = root_ + std::size_t{u16(17)} * 32;
    }
    ~FatEdit() { write_file(path_, bytes_); }

    std::uint32_t u16(std::size_t at) const {
        return static_cast<std::uint8_t>(bytes_[at]) | (static_cast<std::uint8_t>(bytes_[at + 1]) << 8);
    }
    void set_u16(std::size_t at, std::uint32_t v) {
        bytes_[at] = static_cast<char>(v & 0xFF);
        bytes_[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    }
    void set_u32(std::size_t at, std::uint32_t v) {
        set_u16(at, v & 0xFFFF);
        set_u16(at + 2, v >> 16);
    }
    std::uint32_t fat(std::uint32_t cluster) const {
        const std::uint32_t pair = u16(fat_ + cluster + cluster / 2);
        return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
    }
    void set_fat(std::uint32_t cluster, std::uint32_t value) {
        for (std::size_t f = 0; f < fats_; ++f) {
            const std::size_t at = fat_ + f * fat_size_ + cluster + cluster / 2;
            const std::uint32_t pair = u16(at);
            set_u16(at, (cluster & 1) != 0 ? (pair & 0x000F) | (value << 4) : (pair & 0xF000) | value);
        }
    }
    std::size_t cluster_at(std::uint32_t cluster) const { return data_ + (cluster - 2) * cluster_; }
    // The 32-byte entry named `name11` ("DEMO2   DAT") in the folder whose
    // bytes start at `folder` (the root folder by default).
    std::size_t entry(const std::string& name11, std::size_t folder = 0) const {
        const std::size_t from = folder == 0 ? root_ : folder;
        const std::size_t to = folder == 0 ? data_ : folder + cluster_;
        for (std::size_t at = from; at < to; at += 32)
            if (bytes_.compare(at, 11, name11) == 0) return at;
        ADD_FAILURE() << name11 << " not found in " << path_;
        return 0;
    }
    std::uint32_t first_cluster(std::size_t entry) const { return u16(entry + 26); }
    // The byte of the file at `entry` at `offset`, through its chain.
    char& file_byte(std::size_t entry, std::uint32_t offset) {
        std::uint32_t c = first_cluster(entry);
        for (std::uint32_t k = 0; k < offset / cluster_; ++k) c = fat(c);
        return bytes_[cluster_at(c) + offset % cluster_];
    }
    std::string& bytes() { return bytes_; }

private:
    std::string path_;
    std::string bytes_;
    std::size_t bps_, cluster_, fat_, fats_, fat_size_, root_, data_;
};

class Sources : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string made = make_demo_kit(kit);
        ASSERT_EQ(made, "");
    }

    RunResult kittool(const std::vector<std::string>& args, std::chrono::milliseconds timeout = 20000ms,
                      const std::map<std::string, std::optional<std::string>>& env = {}) {
        std::vector<std::string> argv = {KITTOOL_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOptions o;
        o.timeout = timeout;
        o.env = env;
        return run(argv, "", o);
    }

    // A 1.44 MB floppy image holding `files` of the kit in its root folder.
    void image(const std::string& path, const std::vector<std::string>& files) {
        sh("mkfs.fat -C -n KITDISK '" + path + "' 1440 >/dev/null");
        std::string list;
        for (const std::string& f : files) list += " '" + kit + "/" + f + "'";
        if (!list.empty()) sh("mcopy -i '" + path + "'" + list + " ::/");
    }
    // The kit as three floppy images, one per volume, in `folder`.
    void disks(const std::string& folder) {
        sh("mkdir -p '" + folder + "'");
        image(folder + "/DISK1.IMG", {"CATALOG.DAT", "SHA256.SUM", "DEMO1.DAT"});
        image(folder + "/DISK2.IMG", {"DEMO2.DAT"});
        image(folder + "/DISK3.IMG", {"DEMO3.DAT"});
    }
    // What extract makes of the unpacked folder.
    std::map<std::string, std::string> reference() {
        const std::string out = tmp / "reference";
        const RunResult r = kittool({"extract", "-q", "-a", kit, out});
        EXPECT_EQ(r.status, 0) << r.err;
        return tree(out);
    }

    TempDir tmp;
    const std::string kit = tmp / "kit";
};

TEST_F(Sources, EveryKindGivesTheFilesOfTheUnpackedFolder) {
    struct Case {
        const char* name;
        std::vector<std::string> tools;
        std::string make;     // shell lines run in the temporary folder, after the disk images are in disks/
        std::string source;   // KITDIR
        std::string volume2;  // where list --json finds volume 2
        std::string format = "\"raw\"";  // the image format list --json gives it, in JSON
    };
    const std::vector<Case> cases = {
        {"folder of images", {"mkfs.fat", "mcopy"}, "true", "disks", "disks/DISK2.IMG:DEMO2.DAT"},
        // The archivists' containers, made from the raw images by dsktrans;
        // known by their first bytes (the names here say nothing).
        {"folder of TeleDisk images", {"mkfs.fat", "mcopy", "dsktrans"}, converted("tele", "td", "TD0"), "td",
         "td/DISK2.TD0:DEMO2.DAT", "\"TeleDisk\""},
        {"folder of ImageDisk images", {"mkfs.fat", "mcopy", "dsktrans"}, converted("imd", "imd", "BIN"), "imd",
         "imd/DISK2.BIN:DEMO2.DAT", "\"ImageDisk\""},
        {"folder of CopyQM images", {"mkfs.fat", "mcopy", "dsktrans"}, converted("copyqm", "cqm", "CQM"), "cqm",
         "cqm/DISK2.CQM:DEMO2.DAT", "\"CopyQM\""},
        {"zip of TeleDisk images", {"mkfs.fat", "mcopy", "dsktrans", "zip"},
         converted("tele", "tdz", "TD0") + " && cd tdz && zip -q ../td.zip *", "td.zip", "td.zip:DISK2.TD0:DEMO2.DAT",
         "\"TeleDisk\""},
        {"zip of ImageDisk images", {"mkfs.fat", "mcopy", "dsktrans", "zip"},
         converted("imd", "imdz", "IMD") + " && cd imdz && zip -q ../imd.zip *", "imd.zip",
         "imd.zip:DISK2.IMD:DEMO2.DAT", "\"ImageDisk\""},
        {"zip of CopyQM images", {"mkfs.fat", "mcopy", "dsktrans", "zip"},
         converted("copyqm", "cqmz", "CQM") + " && cd cqmz && zip -q ../cqm.zip *", "cqm.zip",
         "cqm.zip:DISK2.CQM:DEMO2.DAT", "\"CopyQM\""},
        {"folder of gzip'd images", {"mkfs.fat", "mcopy", "gzip"},
         "mkdir gz && for d in 1 2 3; do gzip -c disks/DISK$d.IMG > gz/DISK$d.IMG.gz; done", "gz",
         "gz/DISK2.IMG.gz:DEMO2.DAT", "\"gzip\""},
        {"folder of xz'd images", {"mkfs.fat", "mcopy", "xz"},
         "mkdir xz && for d in 1 2 3; do xz -c disks/DISK$d.IMG > xz/DISK$d.IMG.xz; done", "xz",
         "xz/DISK2.IMG.xz:DEMO2.DAT", "\"xz\""},
        {"one image, subfolders and long names",
         {"mkfs.fat", "mcopy", "mmd"},
         "mkfs.fat -C one.img 1440 >/dev/null && mcopy -i one.img kit/CATALOG.DAT kit/SHA256.SUM ::/ && "
         "mmd -i one.img '::/Disk one' '::/Disk two' && mcopy -i one.img kit/DEMO1.DAT '::/Disk one/' && "
         "cp kit/DEMO2.DAT demo2.dat && mcopy -i one.img demo2.dat '::/Disk two/demo2.dat' && "
         "mcopy -i one.img kit/DEMO3.DAT '::/Disk two/'",
         "one.img", "one.img:Disk two/DEMO2.DAT"},
        {"zip of images", {"mkfs.fat", "mcopy", "zip"}, "cd disks && zip -q ../disks.zip *.IMG", "disks.zip",
         "disks.zip:DISK2.IMG:DEMO2.DAT"},
        // Stored, not deflated: the member's bytes are the image's own.
        {"zip of images stored", {"mkfs.fat", "mcopy", "zip"}, "cd disks && zip -q -0 ../stored.zip *.IMG",
         "stored.zip", "stored.zip:DISK2.IMG:DEMO2.DAT"},
        // The images are taken out ahead in the archive's order; here that
        // order is not the disks'.
        {"zip of images in another order", {"mkfs.fat", "mcopy", "zip"},
         "cd disks && zip -q ../mixed.zip DISK3.IMG DISK1.IMG DISK2.IMG", "mixed.zip", "mixed.zip:DISK2.IMG:DEMO2.DAT"},
        {"zip of the kit's files", {"zip"}, "cd kit && zip -q ../kit.zip *", "kit.zip", "kit.zip:DEMO2.DAT", "null"},
        {"7z of images", {"mkfs.fat", "mcopy", "bsdtar"}, "bsdtar -cf disks.7z --format 7zip -C disks .", "disks.7z",
         "disks.7z:./DISK2.IMG:DEMO2.DAT"},
        {"tar.gz of the kit's files", {"bsdtar"}, "bsdtar -czf kit.tar.gz -C kit .", "kit.tar.gz",
         "kit.tar.gz:./DEMO2.DAT", "null"},
        {"tar.xz of images", {"mkfs.fat", "mcopy", "bsdtar"}, "bsdtar -cJf disks.tar.xz -C disks .", "disks.tar.xz",
         "disks.tar.xz:./DISK2.IMG:DEMO2.DAT"},
        // Holes in the image files (the unused end of disk 2's root folder
        // made one, and the free space after the files), kept as holes in
        // the archive: each must read as zeros, where it lies.
        {"tar.gz of images with holes", {"mkfs.fat", "mcopy", "tar", "fallocate"},
         "cp -r disks holes && fallocate -p -o 12288 -l 4096 holes/DISK2.IMG && "
         "tar --sparse -czf sparse.tar.gz -C holes .",
         "sparse.tar.gz", "sparse.tar.gz:./DISK2.IMG:DEMO2.DAT"},
        {"ISO 9660 of disk folders",
         {"xorriso"},
         "mkdir -p iso/DISK1 iso/DISK2 iso/DISK3 && cp kit/CATALOG.DAT kit/SHA256.SUM kit/DEMO1.DAT iso/DISK1 && "
         "cp kit/DEMO2.DAT iso/DISK2 && cp kit/DEMO3.DAT iso/DISK3 && "
         "xorriso -as mkisofs -quiet -o kit.iso iso 2>/dev/null",
         "kit.iso", "kit.iso:DISK2/DEMO2.DAT", "null"},
    };
    const std::map<std::string, std::string> expected = reference();
    ASSERT_EQ(expected.size(), 7u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (const std::string why = missing(c.tools); !why.empty()) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << why << "\n";
            continue;
        }
        if (!tool("mkfs.fat").empty() && !tool("mcopy").empty() && !is_directory(tmp / "disks")) disks(tmp / "disks");
        sh(c.make, tmp.path());
        const std::string source = tmp / c.source;

        const RunResult list = kittool({"list", "--json", source});
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_TRUE(contains(list.out, "\"source\": \"" + tmp.path() + "/" + c.volume2 + "\", \"image_format\": " + c.format))
            << list.out;

        const RunResult verify = kittool({"verify", "-q", source});
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        EXPECT_TRUE(contains(verify.out, "No errors detected in 7 files.")) << verify.out;

        const std::string out = tmp / (std::string("out-") + c.source);
        const RunResult extract = kittool({"extract", "-q", "-a", source, out});
        EXPECT_EQ(extract.status, 0) << extract.err;
        EXPECT_EQ(tree(out), expected);
    }
}

TEST_F(Sources, DamageInsideAnImageIsNamedAsInAFolder) {
    if (const std::string why = missing({"mkfs.fat", "mcopy"}); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        void (*in_folder)(const std::string& volume);   // the damage done to DEMO2.DAT in a folder
        void (*in_image)(FatEdit& image);               // the same damage inside DISK2.IMG
    };
    const std::vector<Case> cases = {
        {"a volume cut short in its directory entry",
         [](const std::string& v) { ASSERT_EQ(::truncate(v.c_str(), 40000), 0); },
         [](FatEdit& i) { i.set_u32(i.entry("DEMO2   DAT") + 28, 40000); }},
        {"a flipped byte",
         [](const std::string& v) {
             std::string b = read_file(v);
             b[30000] = static_cast<char>(b[30000] ^ 0x20);
             write_file(v, b);
         },
         [](FatEdit& i) {
             char& c = i.file_byte(i.entry("DEMO2   DAT"), 30000);
             c = static_cast<char>(c ^ 0x20);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string folder = work / "folder";
        sh("cp -r '" + kit + "' '" + folder + "'");
        c.in_folder(folder + "/DEMO2.DAT");
        disks(work / "disks");
        {
            FatEdit edit(work / "disks/DISK2.IMG");
            c.in_image(edit);
        }
        const RunResult from_folder = kittool({"verify", folder});
        const RunResult from_images = kittool({"verify", work / "disks"});
        EXPECT_EQ(from_folder.status, 1);
        EXPECT_EQ(from_images.status, 1);
        // Everything after the line that names the kit's place.
        auto report = [](const std::string& out) { return out.substr(out.find('\n') + 1); };
        EXPECT_EQ(report(from_images.out), report(from_folder.out)) << from_folder.out << from_images.out;
        EXPECT_TRUE(contains(from_images.out, "FAILED")) << from_images.out;
    }
}

// A zip member whose bytes do not match their CRC-32: a checksum of a member
// is only known at its end, so the damage shows when the image is taken out
// for its files, not when the archive is first read through. The reason is
// the archive's own, with the member named, and nothing is written.
TEST_F(Sources, AZipMemberThatFailsItsChecksumIsNamed) {
    if (const std::string why = missing({"mkfs.fat", "mcopy", "zip"}); !why.empty()) GTEST_SKIP() << why;
    disks(tmp / "disks");
    sh("cd disks && zip -q ../disks.zip DISK1.IMG DISK2.IMG DISK3.IMG", tmp.path());
    std::string zip = read_file(tmp / "disks.zip");
    // The CRC-32 of DISK3.IMG in its local header and in the central directory.
    int changed = 0;
    for (std::size_t at = 0; (at = zip.find("PK", at)) != std::string::npos; ++at) {
        const bool local = zip.compare(at, 4, "PK\x03\x04") == 0;
        const bool central = zip.compare(at, 4, "PK\x01\x02") == 0;
        if (!local && !central) continue;
        const std::size_t name = at + (local ? 30 : 46);
        if (zip.compare(name, 9, "DISK3.IMG") != 0) continue;
        char& crc = zip[at + (local ? 14 : 16)];
        crc = static_cast<char>(crc ^ 0x5A);
        ++changed;
    }
    ASSERT_EQ(changed, 2);
    write_file(tmp / "bad.zip", zip);

    const std::string where = tmp / "bad.zip:DISK3.IMG:DEMO3.DAT";
    const RunResult verify = kittool({"verify", tmp / "bad.zip"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_TRUE(contains(verify.out, "cannot read DEMO3.DAT (" + where + "): ")) << verify.out;
    EXPECT_TRUE(contains(verify.out, "CRC")) << verify.out;

    const RunResult extract = kittool({"extract", tmp / "bad.zip", tmp / "out"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_TRUE(contains(extract.err, "cannot read DEMO3.DAT (" + where + "): ")) << extract.err;
    EXPECT_FALSE(exists(tmp / "out"));
}

TEST_F(Sources, MixedSourcesFindEachVolumeInTurn) {
    if (const std::string why = missing({"mkfs.fat", "mcopy"}); !why.empty()) GTEST_SKIP() << why;
    // Disk 1 a folder, disks 2 and 3 images.
    const std::string first = tmp / "first";
    sh("mkdir '" + first + "' && cp '" + kit + "/CATALOG.DAT' '" + kit + "/SHA256.SUM' '" + kit + "/DEMO1.DAT' '" +
       first + "'");
    image(tmp / "two.img", {"DEMO2.DAT"});
    image(tmp / "three.img", {"DEMO3.DAT"});
    const std::vector<std::string> volumes = {"--volumes", tmp / "two.img", "--volumes", tmp / "three.img"};

    std::vector<std::string> args = {"list", "--json", first};
    args.insert(args.end(), volumes.begin(), volumes.end());
    const RunResult list = kittool(args);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(contains(list.out, "{\"disk\": 1, \"name\": \"DEMO1.DAT\", \"source\": \"" + first +
                                       "/DEMO1.DAT\", \"image_format\": null}"))
        << list.out;
    EXPECT_TRUE(contains(list.out, "{\"disk\": 3, \"name\": \"DEMO3.DAT\", \"source\": \"" + tmp.path() +
                                       "/three.img:DEMO3.DAT\", \"image_format\": \"raw\"}"))
        << list.out;

    args = {"verify", first};
    args.insert(args.end(), volumes.begin(), volumes.end());
    const RunResult verify = kittool(args);
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;

    const std::map<std::string, std::string> expected = reference();
    args = {"extract", "-q", "-a", first, tmp / "out"};
    args.insert(args.end(), volumes.begin(), volumes.end());
    const RunResult extract = kittool(args);
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(tree(tmp / "out"), expected);

    // Without the third disk, its absence is named with where it was looked for.
    const RunResult short_of_one = kittool({"extract", first, tmp / "out2", "--volumes", tmp / "two.img"});
    EXPECT_EQ(short_of_one.status, 1);
    EXPECT_TRUE(contains(short_of_one.err, "DEMO3.DAT (disk 3) is missing")) << short_of_one.err;
    EXPECT_FALSE(exists(tmp / "out2"));
}

TEST_F(Sources, AVolumeHeldTwiceWithDifferentBytesIsNotChosen) {
    if (const std::string why = missing({"mkfs.fat", "mcopy"}); !why.empty()) GTEST_SKIP() << why;
    const std::string same = tmp / "same";
    const std::string other = tmp / "other";
    sh("mkdir '" + same + "' '" + other + "' && cp '" + kit + "/DEMO2.DAT' '" + same + "/demo2.dat'");
    std::string bytes = read_file(kit + "/DEMO2.DAT");
    bytes[10] = static_cast<char>(bytes[10] ^ 1);
    write_file(other + "/DEMO2.DAT", bytes);
    image(tmp / "other.img", {});
    sh("mcopy -i '" + tmp / "other.img" + "' '" + other + "/DEMO2.DAT' ::/");

    // An identical copy (in another case) is no conflict.
    RunResult r = kittool({"verify", "-q", kit, "--volumes", same});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    for (const std::string& source : {other, tmp / "other.img"}) {
        SCOPED_TRACE(source);
        r = kittool({"verify", "-q", kit, "--volumes", source});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "DEMO2.DAT (disk 2) is held by " + kit + "/DEMO2.DAT and " + source))
            << r.out;
        EXPECT_TRUE(contains(r.out, "Errors detected: 1 volume at fault.")) << r.out;
        r = kittool({"extract", kit, tmp / "out", "--volumes", source});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "with different bytes: none of them is chosen")) << r.err;
        EXPECT_FALSE(exists(tmp / "out"));
    }
}

TEST_F(Sources, HostileImagesAreRefusedWithinSeconds) {
    if (const std::string why = missing({"mkfs.fat", "mcopy", "mmd"}); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        void (*damage)(FatEdit& image);
        const char* said;
    };
    const std::vector<Case> cases = {
        {"a chain that loops",
         [](FatEdit& i) {
             const std::uint32_t c = i.first_cluster(i.entry("DEMO1   DAT"));
             i.set_fat(c + 1, c);
         },
         "the cluster chain of DEMO1.DAT loops"},
        {"a chain past the end",
         [](FatEdit& i) { i.set_fat(i.first_cluster(i.entry("DEMO1   DAT")) + 1, 0xFF0); },
         "the cluster chain of DEMO1.DAT runs past the end of the volume"},
        {"a size larger than its chain",
         [](FatEdit& i) { i.set_u32(i.entry("DEMO1   DAT") + 28, 900000); },
         "DEMO1.DAT is larger than its cluster chain"},
        {"a folder that contains itself",
         [](FatEdit& i) {
             const std::uint32_t sub = i.first_cluster(i.entry("SUB        "));
             const std::size_t inner = i.entry("INNER      ", i.cluster_at(sub));
             i.set_u16(inner + 26, sub);
         },
         "the folder SUB/INNER contains itself or a folder above it"},
        {"absurd geometry",
         [](FatEdit& i) { i.set_u16(22, 1); },  // one sector of FAT for 2847 clusters
         "its boot sector describes no FAT12 or FAT16 volume that fits the image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        const std::string img = work / "DISK1.IMG";
        image(img, {"CATALOG.DAT", "SHA256.SUM", "DEMO1.DAT", "DEMO2.DAT", "DEMO3.DAT"});
        sh("mmd -i '" + img + "' ::/SUB ::/SUB/INNER");
        {
            FatEdit edit(img);
            c.damage(edit);
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"verify", img}, {"extract", img, work / "out"}, {"list", work.path()},
              {"verify", kit, "--volumes", img}}) {
            const auto start = std::chrono::steady_clock::now();
            const RunResult r = kittool(args, 10000ms);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
            EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
            EXPECT_TRUE(contains(r.err, img + ": a FAT disk image that cannot be used: " + c.said)) << r.err;
        }
        EXPECT_FALSE(exists(work / "out"));
        if (!tool("zip").empty()) {
            sh("zip -q kit.zip DISK1.IMG", work.path());
            const RunResult r = kittool({"verify", work / "kit.zip"}, 10000ms);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(contains(r.err, work / "kit.zip:DISK1.IMG: a FAT disk image that cannot be used: " + c.said))
                << r.err;
        }
    }
}

// TeleDisk images are decoded by libdsk, old C, in a child process with
// limits: a damaged image, or a decoder that crashes, hangs or outgrows its
// memory or its output, is an image that cannot be read, named, within
// seconds, with nothing written, in a folder and in a zip alike.
TEST_F(Sources, ForeignImagesThatCannotBeReadAreNamedWithinSeconds) {
    if (const std::string why = missing({"mkfs.fat", "mcopy", "dsktrans", "zip"}); !why.empty()) GTEST_SKIP() << why;
    disks(tmp / "disks");
    sh(converted("tele", "td", "TD0"), tmp.path());
    struct Case {
        const char* name;
        void (*damage)(const std::string& disk2);  // done to DISK2.TD0
        const char* fault;                          // the decoder's test-only misbehaviour, "" for none
        const char* said;                           // the reason given, "" when it is libdsk's own
    };
    const std::vector<Case> cases = {
        {"cut short", [](const std::string& d) { ASSERT_EQ(::truncate(d.c_str(), 20000), 0); }, "", ""},
        {"overwritten past its header",
         [](const std::string& d) {
             std::string b = read_file(d);
             for (std::size_t i = 12; i < b.size(); ++i) b[i] = static_cast<char>(i * 37);
             write_file(d, b);
         },
         "", ""},
        {"a decoder that crashes", [](const std::string&) {}, "abort", "the decoder aborted"},
        {"a decoder that hangs", [](const std::string&) {}, "sleep", "the decoder took longer than"},
        {"a decoder that hands back too much", [](const std::string&) {}, "flood",
         "bytes, more than a diskette holds"},
        {"a decoder that outgrows its memory", [](const std::string&) {}, "memory", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir work;
        sh("cp -r '" + tmp / "td" + "' '" + work / "td" + "'");
        c.damage(work / "td/DISK2.TD0");
        sh("cd td && zip -q ../td.zip *", work.path());
        std::map<std::string, std::optional<std::string>> env;
        if (*c.fault != '\0') env["KITTOOL_TEST_CONFINED_FAULT"] = c.fault;
        // A damaged image is named itself; a misbehaving decoder fails on the
        // first image it is given.
        const std::string named = *c.fault != '\0' ? "DISK1.TD0" : "DISK2.TD0";
        for (const auto& [source, image] : {std::pair{work / "td", work / "td/" + named},
                                            std::pair{work / "td.zip", work / "td.zip:" + named}}) {
            SCOPED_TRACE(source);
            const auto start = std::chrono::steady_clock::now();
            const RunResult r = kittool({"extract", "-a", source, work / "out"}, 20000ms, env);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 12s);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            const std::string reason = image + ": a TeleDisk disk image that cannot be read: ";
            EXPECT_TRUE(contains(r.err, reason) && contains(r.err, c.said)) << r.err;
            EXPECT_FALSE(exists(work / "out"));
        }
    }
}

// Forms are known by their marks, and a file that only starts like one is
// no image: a text that starts "TD" (a TeleDisk header has a CRC), a
// gzip'd text, a tar.xz of other things. A folder that holds them is read
// as ever.
TEST_F(Sources, FilesThatOnlyLookLikeImagesAreLeftAlone) {
    if (const std::string why = missing({"gzip", "xz", "tar"}); !why.empty()) GTEST_SKIP() << why;
    const std::string folder = tmp / "folder";
    sh("cp -r '" + kit + "' '" + folder + "'");
    write_file(folder + "/TDNOTES.TXT", "TD notes: this kit was taken off the shelf in 1994.\n");
    sh("printf 'read me\\n' | gzip > README.GZ && tar -cJf OTHER.TXZ TDNOTES.TXT", folder);
    const RunResult list = kittool({"list", "--json", folder});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(contains(list.out, "\"source\": \"" + folder + "/DEMO2.DAT\", \"image_format\": null")) << list.out;
    const RunResult extract = kittool({"extract", "-q", "-a", folder, tmp / "out"});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(tree(tmp / "out"), reference());
}

// A kit that carries a disk image as a stored file: its volume begins with
// the image's boot sector, and is cut inside the image. It is the kit's
// volume all the same, not an image to refuse.
TEST_F(Sources, AVolumeThatBeginsWithADiskImageIsTheKitsVolume) {
    if (const std::string why = missing({"mkfs.fat", "mcopy"}); !why.empty()) GTEST_SKIP() << why;
    const std::string src = tmp / "src";
    sh("mkdir '" + src + "'");
    image(src + "/A.IMG", {"DEMO1.DAT", "DEMO2.DAT", "DEMO3.DAT"});
    write_file(tmp / "carrier.txt", "type T\nlicensee L\nkit K\nprefix VOL\npackage base /base yes\ntree src\n");
    RunResult r = kittool({"build", "-o", tmp / "carrier", "--volume-size", "100000", "--store", tmp / "carrier.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = kittool({"verify", "-q", tmp / "carrier"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = kittool({"extract", "-q", tmp / "carrier", tmp / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(tmp / "out/base/A.IMG"), read_file(src + "/A.IMG"));
}

TEST_F(Sources, AVolumesSourceThatCannotBeReadIsAUsageError) {
    const std::string absent = tmp / "no-such-folder";
    const std::string plain = tmp / "notes.txt";
    write_file(plain, "neither a folder, an image nor an archive\n");
    for (const char* command : {"list", "verify", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, kit};
        if (std::string(command) == "extract") args.push_back(tmp / "out");
        std::vector<std::string> with_absent = args;
        with_absent.insert(with_absent.end(), {"--volumes", absent});
        RunResult r = kittool(with_absent);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "--volumes " + absent + ": No such file or directory")) << r.err;
        std::vector<std::string> with_plain = args;
        with_plain.insert(with_plain.end(), {"--volumes", plain});
        r = kittool(with_plain);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "--volumes " + plain + " is neither a folder, a FAT12/FAT16 disk image nor an archive"))
            << r.err;
        EXPECT_FALSE(exists(tmp / "out"));
    }
    // A folder its user cannot read, for a user whom permissions bind.
    if (::getuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs setpriv to drop root";
    const std::string closed = tmp / "closed";
    ASSERT_EQ(::mkdir(closed.c_str(), 0), 0);
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    std::vector<std::string> argv = {KITTOOL_BIN, "verify", kit, "--volumes", closed};
    if (::getuid() == 0) argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const RunResult r = run(argv, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "--volumes " + closed + ": the folder cannot be read: Permission denied")) << r.err;
}

// The installer and tallyfile stand on the C++ library and POSIX alone: the
// archive reader and the floppy image decoder are the kit tool's.
TEST(Linkage, OnlyTheKitToolLinksTheArchiveAndImageLibraries) {
    if (tool("ldd").empty()) GTEST_SKIP() << "needs ldd";
    auto libraries = [](const std::string& program) { return run({tool("ldd"), program}, "").out; };
    for (const char* library : {"libarchive", "libdsk"}) {
        SCOPED_TRACE(library);
        EXPECT_FALSE(contains(libraries(INSTALL_BIN), library)) << libraries(INSTALL_BIN);
        EXPECT_FALSE(contains(libraries(TALLYFILE_BIN), library)) << libraries(TALLYFILE_BIN);
        EXPECT_TRUE(contains(libraries(KITTOOL_BIN), library)) << libraries(KITTOOL_BIN);
    }
}

}  // namespace
