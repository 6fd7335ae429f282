/*
 * Checks the packing of one file into a zip and its way back to a work copy. PackFile writes the
 * archive to program.state.ZipPath and ExtractZipWorkFile reads it from there; the fixture's
 * PackInMemory puts MemoryPacker's result at the same path, so the same readers can judge both.
 * Since that path is shared, a new packing replaces the archive before it, and sizes or listings
 * must be taken in between. The command line tools unzip, zip and python3 serve as independent
 * readers and writers and have to be installed.
 */
#include "common/text_file.h"
#include "packing/memory_packer.h"
#include "packing/soft_compression.h"
#include "program/startup.h"
#include "scripted_host.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "test_clock.h"
#include "text_checks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

namespace reelkeep {
namespace {

using test::Quoted;
using test::ReadFile;
using test::RunCommand;
using test::ScriptedHost;
using test::TempDir;
using test::TestClock;
using test::WriteFile;

// Bytes that deflate well (text lines) followed by bytes that do not (noise).
std::string MixedContent(std::size_t size, unsigned seed) {
    std::string content;
    content.reserve(size);
    // The standard fixes the output of mt19937 for a given seed, so the content is the same in
    // every run.
    std::mt19937 random(seed);
    while (content.size() < size / 2) {
        content += "line " + std::to_string(content.size() % 977) + " of a log file\n";
    }
    while (content.size() < size)
        content.push_back(static_cast<char>(random() & 0xff));
    // A text line can overshoot a small size: for 13 bytes the first line is already 21 long and
    // is cut back here.
    content.resize(size);
    return content;
}

// A local time with odd seconds: zip dates keep two-second steps.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    // The tm fields count years from 1900 and months from 0, so June 2021 is stored as 121 and 5.
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // With -1 mktime works out itself whether daylight saving applies; a fixed 0 would move summer
    // times by an hour in zones that have it.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

void SetModificationTime(const std::string& path, std::time_t when) {
    // Access and modification time are both set, with no nanoseconds, so later comparisons in
    // whole seconds are exact.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    // A failed ASSERT returns from this helper but not from the test that called it. It also needs
    // a void function, which is why StatOf, which returns a value, uses EXPECT.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct stat StatOf(const std::string& path) {
    // Zeroed first, so a failed stat yields zeros and not random fields.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

struct SoftCompression : ::testing::Test {
    TempDir dir;
    ScriptedHost host;
    TestClock clock;
    Program program{host, clock};
    std::string source;

    void SetUp() override {
        PrepareProgram(program, dir.path());
        // Keeps its trailing slash, because the tests append file names to it directly.
        source = dir / "source/";
        std::filesystem::create_directories(source);
        std::filesystem::create_directories(source + "other");
    }

    // Puts the zip the run packs in memory where PackFile puts its zip.
    void PackInMemory(const std::string& path, int level) {
        const std::string content = ReadFile(path);
        const struct stat st = StatOf(path);
        MemoryPacker packer(level);
        // The buffer must have room for the worst case before Pack runs, since the content is
        // placed inside it.
        ByteBuffer zip(MemoryPacker::ZipBound(path, content.size()));
        ByteBuffer scratch;
        // Pack takes its input from the zip buffer itself, so the content has to lie at DataOffset
        // for this path before the call. The offset depends on the path, so the same path must go
        // to ZipBound, DataOffset and Pack.
        std::copy(content.begin(), content.end(), zip.begin() + MemoryPacker::DataOffset(path));
        packer.Pack(path, st.st_mode, st.st_mtime, content.size(), zip, scratch);
        // The buffer is written from begin to end, so after Pack its length has to be that of the
        // finished zip, with no spare room left.
        WriteFile(program.state.ZipPath, std::string(zip.begin(), zip.end()));
    }

    // Lists the zip work file with Python's zipfile: one line per entry with name, method,
    // size, date, Unix mode and the result of its own checksum test.
    std::string PythonListing() {
        // testzip returns None when the checksums agree, otherwise the name of the first bad
        // entry. The Unix mode sits in the upper 16 bits of external_attr, so a regular file with
        // mode 0640 prints as 0o100640.
        const std::string script = "import sys, zipfile\n"
                                   "z = zipfile.ZipFile(sys.argv[1])\n"
                                   "bad = z.testzip()\n"
                                   "for i in z.infolist():\n"
                                   "    print(i.filename, i.compress_type, i.file_size,\n"
                                   "          '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time,\n"
                                   "          oct(i.external_attr >> 16), bad)\n";
        WriteFile(dir / "list.py", script);
        std::string output;
        EXPECT_EQ(
            RunCommand("python3 " + Quoted(dir / "list.py") + " " + Quoted(program.state.ZipPath),
                       &output),
            0);
        return output;
    }
};

TEST(SoftCompressionRules, PackableSizes) {
    struct Case {
        bool on;
        // Needs 64 bits: 6442450944 is 6 GiB, more than a 32-bit number holds.
        std::uint64_t size;
        bool packed;
    };
    // Files of any size are packed: a large one as parts, each below the packing limit.
    const Case cases[] = {{true, 0, false},         {true, 1, true},
                          {true, 1999999999, true}, {true, 2000000000, true},
                          {true, 6442450944, true}, {false, 1000, false}};
    // An empty file is turned down by this rule even when packing is on. PackFile itself does not
    // apply the rule, as the round trip of empty.dat shows.
    for (const Case& c : cases) {
        EXPECT_EQ(FileIsPackable(c.on, c.size), c.packed) << c.on << " " << c.size;
    }
}

TEST(SoftCompressionRules, StoredSuffixes) {
    // The last suffix of the bare name decides, whatever its case. It must match as a whole, so
    // ".gzipped" is not ".gz"; a name without a dot has no suffix, and a dot in a directory name
    // does not count.
    const std::pair<const char*, bool> cases[] = {
        {"photo.png", true},       {"photo.PNG", true},
        {"photo.jpg", false},      {"a.tar.gz", true},
        {"a.tgz", true},           {"setup.cab", true},
        {"old.Z", true},           {"gzip", false},
        {"notes.gzipped", false},  {"/x/dir.png/file", false},
        {"/x/dir/file.jar", true}, {"png", false}};
    for (const auto& [name, stored] : cases) {
        EXPECT_EQ(IsStoredSuffix(name), stored) << name;
    }
}

TEST_F(SoftCompression, ArchivesAreReadByInfoZipAndPython) {
    const std::string content = MixedContent(200000, 1);
    // Stored (png) and deflated entries; each archive holds one entry under the bare name with the
    // file's date (to two seconds) and mode.
    const std::pair<std::string, std::string> cases[] = {
        {"photo.png", "photo.png 0 200000 2021-06-15 10:20:30 0o100640 None\n"},
        {"photo.jpg", "photo.jpg 8 200000 2021-06-15 10:20:30 0o100640 None\n"},
        {"Übersicht.txt", "Übersicht.txt 8 200000 2021-06-15 10:20:30 0o100640 None\n"}};
    for (const auto& [name, listing] : cases) {
        const std::string path = source + name;
        WriteFile(path, content);
        ::chmod(path.c_str(), 0640);
        // The odd second 31 is listed as 30, because the two-second steps of a zip date round down
        // here.
        SetModificationTime(path, LocalTime(2021, 6, 15, 10, 20, 31));

        ASSERT_TRUE(PackFile(program.host, program.state, path, 9)) << name;
        EXPECT_EQ(RunCommand("unzip -tq " + Quoted(program.state.ZipPath) + " >/dev/null"), 0);
        // After the name comes the method: 0 is stored, 8 is deflated. The png is therefore listed
        // with 0 and the other two with 8.
        EXPECT_EQ(PythonListing(), listing);
        std::string unzipped;
        EXPECT_EQ(RunCommand("unzip -p " + Quoted(program.state.ZipPath), &unzipped), 0);
        EXPECT_EQ(unzipped, content) << name;
    }
    // Successful packing shows no message box.
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SoftCompression, EachPackingReplacesTheArchive) {
    // Two files with the same bare name one after the other: the second archive holds only
    // the second file.
    WriteFile(source + "same.txt", "first file, longer than the second one");
    // Shorter than the first content, so bytes left over from the first archive would show up.
    WriteFile(source + "other/same.txt", "second");
    ASSERT_TRUE(PackFile(program.host, program.state, source + "same.txt", 9));
    ASSERT_TRUE(PackFile(program.host, program.state, source + "other/same.txt", 9));
    const std::string listing = PythonListing();
    // Cuts the line after the size. "same.txt 8 " takes positions 0 to 10, so the search from 11
    // finds the blank behind the "6" at position 12. The date after it depends on when the test
    // runs.
    EXPECT_EQ(listing.substr(0, listing.find(' ', 11)), "same.txt 8 6");
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 1);

    // With the source gone, the content can come from nowhere but the archive.
    std::filesystem::remove(source + "other/same.txt");
    ASSERT_TRUE(
        ExtractZipWorkFile(program.host, program.state, program.state.WorkCopyDir + "same.txt"));
    EXPECT_EQ(ReadFile(program.state.WorkCopyDir + "same.txt"), "second");
}

TEST_F(SoftCompression, RoundTripsAtBothEndsOfTheLevelRange) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    // A name that is not UTF-8 comes back with the same bytes.
    const Case cases[] = {
        {"empty.dat", 0}, {"small.txt", 13}, {"caf\xe9.txt", 5}, {"big.bin", 3 * 1048576 + 17}};
    // The sizes run from an empty file to 3 MiB and 17 bytes, which does not end on a round block.
    // The size is also the seed, so the files differ in content.
    for (const Case& c : cases) {
        const std::string path = source + c.name;
        const std::string content = MixedContent(c.size, static_cast<unsigned>(c.size));
        WriteFile(path, content);
        const std::time_t when = LocalTime(2019, 2, 28, 23, 59, 59);
        SetModificationTime(path, when);

        std::uintmax_t sizes[2] = {};
        for (int level : {1, 9}) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            ASSERT_TRUE(PackFile(program.host, program.state, path, level));
            // The comparison serves as the index: level 1 fills sizes[0] and level 9 fills
            // sizes[1].
            sizes[level == 9] = std::filesystem::file_size(program.state.ZipPath);
            EXPECT_EQ(RunCommand("unzip -tq " + Quoted(program.state.ZipPath) + " >/dev/null"), 0);

            const std::string workCopy = program.state.WorkCopyDir + c.name;
            EXPECT_TRUE(ExtractZipWorkFile(program.host, program.state, workCopy));
            EXPECT_EQ(ReadFile(workCopy), content);
            // The time set was 23:59:59. The zip date keeps 23:59:58, so the work copy comes back
            // one second older.
            EXPECT_EQ(StatOf(workCopy).st_mtime, when - 1);
            // The archive stays beside the work copy.
            EXPECT_TRUE(FileExists(program.state.ZipPath));
        }
        // Tiny files may come out equally large at both levels, so the sizes are compared for the
        // big one alone.
        if (c.size > 1048576) {
            EXPECT_LT(sizes[1], sizes[0]) << "level 9 packs tighter";
        }
    }
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SoftCompression, LevelOutsideTheRangeStillPacks) {
    // A job file may carry any number; the file must not be skipped for it.
    const std::string path = source + "level.txt";
    WriteFile(path, MixedContent(5000, 3));
    // These values lie on both sides of 1 to 9. What is asked for is a valid archive, not a
    // certain level in its place.
    for (int level : {-1, 0, 10, 99}) {
        EXPECT_TRUE(PackFile(program.host, program.state, path, level)) << level;
        EXPECT_EQ(RunCommand("unzip -tq " + Quoted(program.state.ZipPath) + " >/dev/null"), 0);
    }
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SoftCompression, ReadOnlyFileUnpacksWritableAndReplacesOldCopy) {
    const std::string path = source + "locked.txt";
    WriteFile(path, "read-only content");
    ::chmod(path.c_str(), 0444);
    ASSERT_TRUE(PackFile(program.host, program.state, path, 9));

    // A leftover read-only work copy of the same name, longer than the new one.
    const std::string workCopy = program.state.WorkCopyDir + "locked.txt";
    // If the old copy were overwritten without being cut, its longer tail would remain after the
    // new content. Its mode 0444 also stops an ordinary user from simply opening it for writing.
    WriteFile(workCopy, "an older and much longer work copy of the file");
    ::chmod(workCopy.c_str(), 0444);

    EXPECT_TRUE(ExtractZipWorkFile(program.host, program.state, workCopy));
    EXPECT_EQ(ReadFile(workCopy), "read-only content");
    // The archive carries 0444 and the owner's write bit is added, which gives 0644. The mask
    // 07777 would also reveal stray set-id or sticky bits.
    EXPECT_EQ(StatOf(workCopy).st_mode & 07777, 0644u);
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SoftCompression, InfoZipArchivesUnpack) {
    WriteFile(source + "other/notes.txt", MixedContent(70000, 7));
    WriteFile(source + "pic.png", "not really a picture");
    // An even second, so the time survives the zip date unchanged and can be compared without a
    // correction.
    SetModificationTime(source + "other/notes.txt", LocalTime(2020, 1, 2, 3, 4, 6));
    // With its directory (-r keeps "other/notes.txt"), and stored (-0).
    ASSERT_EQ(RunCommand("cd " + Quoted(source) + " && zip -qr " + Quoted(program.state.ZipPath) +
                         " other"),
              0);
    const std::string workCopy = program.state.WorkCopyDir + "notes.txt";
    // The recursive zip holds an entry for the directory "other/" besides the file. The directory
    // entry must not count as a second file.
    EXPECT_TRUE(ExtractZipWorkFile(program.host, program.state, workCopy));
    EXPECT_EQ(ReadFile(workCopy), ReadFile(source + "other/notes.txt"));
    EXPECT_EQ(StatOf(workCopy).st_mtime, LocalTime(2020, 1, 2, 3, 4, 6));
    // The path inside the archive must not be rebuilt beside the work copy.
    EXPECT_FALSE(FileExists(program.state.WorkCopyDir + "other"));

    // The zip tool adds to an archive that already exists. Without this removal the next one would
    // hold two files and be refused.
    std::filesystem::remove(program.state.ZipPath);
    ASSERT_EQ(
        RunCommand("zip -qj0 " + Quoted(program.state.ZipPath) + " " + Quoted(source + "pic.png")),
        0);
    EXPECT_TRUE(
        ExtractZipWorkFile(program.host, program.state, program.state.WorkCopyDir + "pic.png"));
    EXPECT_EQ(ReadFile(program.state.WorkCopyDir + "pic.png"), "not really a picture");
    EXPECT_TRUE(host.Messages().empty());
}

// The one file of an archive lands at the work copy path whatever its entry is named; a name
// never leads anywhere else.
TEST_F(SoftCompression, TheOneFileLandsAtTheWorkCopyWhateverItsName) {
    // The third argument is compared with its dash, as 'dir-' or 'two-', so the dash appended in
    // the call below and these literals must change together.
    const std::string script = "import sys, zipfile\n"
                               "name = sys.argv[2]\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    if sys.argv[3] == 'dir-': z.writestr('folder/', '')\n"
                               "    z.writestr(zipfile.ZipInfo(name), 'content')\n"
                               "    if sys.argv[3] == 'two-': z.writestr('second.txt', 'x')\n";
    WriteFile(dir / "names.py", script);
    const std::string workCopy = program.state.WorkCopyDir + "record.txt";
    struct Case {
        const char* entry;
        const char* extra; // "dir": a directory entry in front, "two": a second file
        bool extracted;
    };
    const Case cases[] = {
        {"../escape.txt", "", true},
        {"/tmp/absolute.txt", "", true},
        {"a/..", "", true},
        {".", "", true},
        {"deep/path/entry.txt", "dir", true},
        {"other name.txt", "two", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        std::filesystem::remove(program.state.ZipPath);
        ASSERT_EQ(RunCommand("python3 " + Quoted(dir / "names.py") + " " +
                             Quoted(program.state.ZipPath) + " " + Quoted(c.entry) + " " +
                             Quoted(std::string(c.extra) + "-")),
                  0);
        EXPECT_EQ(ExtractZipWorkFile(program.host, program.state, workCopy), c.extracted);
        // The refused case comes last, after cases that left a work copy at this path, so this
        // also checks that a refusal removes an older copy.
        EXPECT_EQ(FileExists(workCopy), c.extracted);
        if (c.extracted) EXPECT_EQ(ReadFile(workCopy), "content");
        std::size_t files = 0;
        // Searches the whole temporary tree, because "../escape.txt" would land outside the work
        // copy directory but still inside it. The absolute name would leave the tree and is looked
        // for separately below.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
            files +=
                entry.path().filename() == "escape.txt" || entry.path().filename() == "entry.txt";
        EXPECT_EQ(files, 0u);
        EXPECT_FALSE(FileExists("/tmp/absolute.txt"));
    }
    // The archive with two files is refused, with a message that says why.
    const std::vector<std::string> texts = host.MessageTexts();
    // The list covers the whole loop: five extractions went through silently and the refused one
    // gave the single message.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("more than one file"), std::string::npos) << texts[0];
}

TEST_F(SoftCompression, PackingProblemsLeaveNoArchive) {
    // An archive from an earlier file must not outlive a failed packing, or it could be taken for
    // the archive of the file that failed.
    WriteFile(program.state.ZipPath, "archive of the previous file");
    const std::string missing = source + "vanished.txt";
    EXPECT_FALSE(PackFile(program.host, program.state, missing, 9));
    EXPECT_FALSE(FileExists(program.state.ZipPath));
    ASSERT_EQ(host.Messages().size(), 1u);
    EXPECT_EQ(host.Messages()[0].kind, MessageKind::Plain);
    EXPECT_NE(host.Messages()[0].text.find(missing), std::string::npos);

    // A directory cannot be packed as a file and has to fail in the same way, with a message and
    // no archive.
    EXPECT_FALSE(PackFile(program.host, program.state, source + "other", 9));
    EXPECT_FALSE(FileExists(program.state.ZipPath));
    EXPECT_EQ(host.Messages().size(), 2u);
}

TEST_F(SoftCompression, DamagedArchiveLeavesNoWorkCopy) {
    const std::string path = source + "data.png"; // stored, so the bytes sit in the archive
    WriteFile(path, "0123456789 payload that will be damaged");
    ASSERT_TRUE(PackFile(program.host, program.state, path, 9));
    std::string archive = ReadFile(program.state.ZipPath);
    const auto at = archive.find("payload");
    ASSERT_NE(at, std::string::npos);
    // One letter changes and the length stays the same, so the zip structure still fits and the
    // checksum has to give the damage away.
    archive[at] = 'P';
    WriteFile(program.state.ZipPath, archive);

    const std::string workCopy = program.state.WorkCopyDir + "data.png";
    // This earlier copy must be gone after the failure, so that it cannot pass for the content of
    // the damaged archive.
    WriteFile(workCopy, "work copy of an earlier record");
    EXPECT_FALSE(ExtractZipWorkFile(program.host, program.state, workCopy));
    EXPECT_FALSE(FileExists(workCopy));
    EXPECT_EQ(host.Messages().size(), 1u);

    // Not an archive at all.
    WriteFile(program.state.ZipPath, "garbage");
    EXPECT_FALSE(ExtractZipWorkFile(program.host, program.state, workCopy));
    EXPECT_EQ(host.Messages().size(), 2u);
    // Nothing half-written stays behind.
    for (const auto& entry : std::filesystem::directory_iterator(program.state.WorkDir)) {
        // With start position 0, rfind tests whether the name begins with ".unpack" and looks no
        // further into it.
        EXPECT_EQ(entry.path().filename().string().rfind(".unpack", 0), std::string::npos);
    }
}

TEST(SoftCompressionInfo, DllInfoShowsTheLibraryVersionsOnSeparateLines) {
    const std::vector<std::string> expected{std::string("ZIPDLL version: ") + zip_libzip_version(),
                                            "", std::string("UNZDLL version: ") + zlibVersion(), "",
                                            std::string("libdeflate version: ") +
                                                LIBDEFLATE_VERSION_STRING};
    // The first label carries the libzip version and the second the zlib version, both asked from
    // the loaded libraries. The libdeflate version is the one of the header this test was compiled
    // with.
    EXPECT_EQ(DllInfoLines(), expected);
}

} // namespace
} // namespace reelkeep

namespace reelkeep {
namespace {

// What libzip reads from the zip work file's only entry.
std::string ReadWithLibzip(const std::string& path) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip run stricter consistency checks on the archive and refuse it if
    // they fail, so faulty headers show up here even where a tolerant reader would cope.
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // The text stands in for the content, so the caller's comparison fails and prints the reason.
    if (archive == nullptr) return "open failed";
    std::string content;
    zip_file_t* entry = zip_fopen_index(archive, 0, 0);
    if (entry != nullptr) {
        char buffer[65536];
        // zip_fread returns 0 at the end and -1 on an error, and both stop the loop. A damaged
        // entry thus gives shorter content, which the caller's comparison detects.
        for (zip_int64_t n; (n = zip_fread(entry, buffer, sizeof buffer)) > 0;)
            content.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(entry);
    }
    zip_close(archive);
    return content;
}

TEST_F(SoftCompression, MemoryZipsReadLikeTheWorkFileZipsEverywhere) {
    std::mt19937 random(5);
    std::string noise(300000, '\0');
    for (char& c : noise)
        c = static_cast<char>(random() & 0xff);
    // The same entry name, date and mode as the work file's zip. Noise and a single byte do
    // not shrink, so they are stored where libzip deflates them.
    const struct {
        std::string name;
        std::string content;
        mode_t mode;
        // True where the listings differ in method: PackFile's zip says 8 and the one from memory
        // says 0.
        bool storedInMemoryOnly;
    } cases[] = {{"photo.png", MixedContent(200000, 1), 0640, false},
                 {"photo.jpg", MixedContent(200000, 2), 0640, false},
                 {"Übersicht.txt", MixedContent(100000, 3), 0600, false},
                 {"locked.txt", "read-only content, read-only content", 0444, false},
                 {"noise.bin", noise, 0644, true},
                 {"long.log", MixedContent(2 * kDeflateChunk + 4321, 4), 0644, false},
                 {"one", "x", 0644, true}};
    // The set includes long.log, which is two deflate chunks and 4321 bytes long, so joining
    // chunks and a short last one are covered too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = source + c.name;
        WriteFile(path, c.content);
        ::chmod(path.c_str(), c.mode);
        // Has to follow the write, which sets the modification time itself.
        SetModificationTime(path, LocalTime(2021, 6, 15, 10, 20, 31));

        ASSERT_TRUE(PackFile(program.host, program.state, path, 6));
        std::string expected = PythonListing();
        // The names have no blanks, so the first " 8 " is the method field. Name, size, date, mode
        // and checksum result must still agree with PackFile's zip.
        if (c.storedInMemoryOnly) expected.replace(expected.find(" 8 "), 3, " 0 ");
        PackInMemory(path, 6);
        EXPECT_EQ(PythonListing(), expected);
        EXPECT_EQ(RunCommand("unzip -tq " + Quoted(program.state.ZipPath) + " >/dev/null"), 0);
        EXPECT_EQ(ReadWithLibzip(program.state.ZipPath), c.content);
        if (c.name == "noise.bin") {
            // Content that does not shrink may grow by one percent at most: 300000 bytes of noise
            // allow a zip of 303000.
            EXPECT_LE(StatOf(program.state.ZipPath).st_size,
                      static_cast<off_t>(c.content.size() * 101 / 100));
        }

        const std::string workCopy = program.state.WorkCopyDir + c.name;
        ASSERT_TRUE(ExtractZipWorkFile(program.host, program.state, workCopy));
        EXPECT_EQ(ReadFile(workCopy), c.content);
        // The owner's write bit is added to the packed mode: 0444 becomes 0644, while 0640 stays
        // as it is.
        EXPECT_EQ(StatOf(workCopy).st_mode & 0777, (c.mode | S_IWUSR) & 0777);
    }
    EXPECT_TRUE(host.Messages().empty());
}

TEST_F(SoftCompression, MemoryZipIsNoLargerThanTheZlibZipAtEveryLevel) {
    std::string text;
    std::mt19937 random(11);
    const char* words[] = {"tape",  "block",  "catalog", "restore", "the",    "of",    "marker",
                           "drive", "backup", "file",    "verify",  "record", "2024-", "OK\n"};
    // Three deflate chunks and a part: the chunked stream too stays within zlib's size.
    while (text.size() < 3 * kDeflateChunk + 100000) {
        // 14 is the number of entries in words and has to change with the array.
        text += words[random() % 14];
        // About one word in nine is followed by a random number and a line break, which keeps the
        // text from being too regular to tell the levels apart.
        text += (random() % 9 == 0) ? std::to_string(random() % 100000) + "\n" : " ";
    }
    const std::string path = source + "report.txt";
    WriteFile(path, text);
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(PackFile(program.host, program.state, path, level));
        // Must be read before PackInMemory, which writes its own zip to the same path.
        const off_t zlibSize = StatOf(program.state.ZipPath).st_size;
        PackInMemory(path, level);
        EXPECT_LE(StatOf(program.state.ZipPath).st_size, zlibSize);
        // A small size alone proves little, so the zip must also give back the whole text at this
        // level.
        EXPECT_EQ(ReadWithLibzip(program.state.ZipPath), text);
    }
}

} // namespace
} // namespace reelkeep
