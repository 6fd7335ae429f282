// Tapes written on Windows: names in the system's code page, packed records whose zip entries
// are named in it too, or in UTF-8, or with a directory.
#include "cli_runner.h"
#include "common/holdable_name.h"
#include "common/name_code_page.h"
#include "restore_fixture.h"
#include "shell/shown_lists.h"
#include "windows_zip.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace reelkeep {
namespace {

using test::OneEntryZip;
using test::ReadFile;
using test::RestoreFixture;
using test::WriteFile;

// A file as a Windows backup stored it: its name on tape in cp1252, and the name a restore
// below TARGET gives it.
struct WindowsFile {
    std::string tapeName;
    std::string restoredAs; // below the restore directory, UTF-8
    std::string data;
    enum Packing { Plain, EntryInCodePage, EntryUtf8Flagged, EntryWithPath } packing;
};

const std::vector<WindowsFile>& WindowsFiles() {
    static const std::vector<WindowsFile> files = {
        {"c:\\daten\\M\xFCller Stra\xDF"
         "e\\B\xFC"
         "cher.txt",
         "c/daten/Müller Straße/Bücher.txt", "plain record\n", WindowsFile::Plain},
        {"c:\\daten\\M\xFCller Stra\xDF"
         "e\\Caf\xE9 Cr\xE8me.doc",
         "c/daten/Müller Straße/Café Crème.doc", std::string(40000, 'c') + "end",
         WindowsFile::EntryInCodePage},
        {"c:\\daten\\\xC4rger\\\xDC"
         "bersicht.txt",
         "c/daten/Ärger/Übersicht.txt", "entry flagged as UTF-8", WindowsFile::EntryUtf8Flagged},
        {"c:\\daten\\\xE0 la carte\\Gr\xF6\xDF"
         "e.txt",
         "c/daten/à la carte/Größe.txt", std::string(5000, 'g'), WindowsFile::EntryWithPath},
    };
    return files;
}

// The zip a Windows backup packs a file into, its entry named as the case says.
std::string ZipOf(const WindowsFile& file) {
    const std::string leaf = file.tapeName.substr(file.tapeName.rfind('\\') + 1);
    const std::string utf8Leaf = file.restoredAs.substr(file.restoredAs.rfind('/') + 1);
    switch (file.packing) {
    case WindowsFile::EntryInCodePage:
        return OneEntryZip(leaf, file.data);
    case WindowsFile::EntryUtf8Flagged:
        return OneEntryZip(utf8Leaf, file.data, true, false);
    case WindowsFile::EntryWithPath:
        return OneEntryZip(file.tapeName.substr(3), file.data); // "daten\...\Größe.txt"
    case WindowsFile::Plain:
        break;
    }
    return file.data;
}

// The name on tape as this program reads it: "c:\\daten\\Müller Straße\\Bücher.txt".
std::string Utf8TapeName(const WindowsFile& file) {
    std::string name = file.restoredAs;
    std::replace(name.begin(), name.end(), '/', '\\');
    return name.insert(1, ":");
}

void WriteWindowsSet(RestoreFixture& f, const std::vector<WindowsFile>& files) {
    f.writer.withChecksums = false;
    f.writer.Start();
    for (const WindowsFile& file : files)
        f.writer.AddRecord(file.tapeName, ZipOf(file), 46001.5, file.packing != WindowsFile::Plain);
    f.writer.Finish();
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();
    f.program.job.RestoreOptions = 2; // overwrite ever: no questions
}

// Restored byte for byte under their UTF-8 names, read through the catalog (in memory and
// through the zip work file) and from tape 1 on; the catalog lists the names in UTF-8.
TEST(WindowsTape, FilesComeBackUnderTheirTrueNames) {
    struct Reading {
        const char* what;
        RestoreReading reading;
        std::uint64_t memoryUnpackLimit;
    };
    const Reading readings[] = {{"seeking, in memory", RestoreReading::Seek, 64 << 20},
                                {"seeking, zip work file", RestoreReading::Seek, 0},
                                {"from tape 1", RestoreReading::Sequential, 64 << 20}};
    for (const Reading& r : readings) {
        SCOPED_TRACE(r.what);
        RestoreFixture f;
        WriteWindowsSet(f, WindowsFiles());
        f.program.state.MemoryUnpackLimit = r.memoryUnpackLimit;

        // The catalog as the window loads it for the tree.
        const CatalogLoad load = LoadRestoreTree(f.program, true);
        ASSERT_TRUE(load.loaded);
        std::vector<std::string> listed;
        for (std::size_t i = 0; i < load.names.size(); ++i)
            listed.push_back(load.names[i]);
        for (const WindowsFile& file : WindowsFiles())
            EXPECT_NE(std::find(listed.begin(), listed.end(), Utf8TapeName(file)), listed.end())
                << file.restoredAs;

        SetRestoreList(f.program.host, f.program.state, {"c:\\daten\\"});
        const RestoreOutcome outcome = RestoreSelection(f.program, r.reading);
        EXPECT_EQ(outcome.restored, 4);
        EXPECT_EQ(outcome.failed, 0);
        EXPECT_EQ(outcome.notFound, 0);
        for (const WindowsFile& file : WindowsFiles()) {
            const std::string path = f.target.path() + file.restoredAs;
            ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
            EXPECT_EQ(ReadFile(path), file.data) << path;
            EXPECT_TRUE(f.ProtocolMentions(path)) << path;
        }

        // The restored copy verifies against the tape; a changed byte does not.
        VerifyOutcome verified = VerifyTape(f.program, f.target.path());
        EXPECT_EQ(verified.good, 4);
        EXPECT_EQ(verified.defective, 0);
        WriteFile(f.target.path() + WindowsFiles()[1].restoredAs, "changed");
        verified = VerifyTape(f.program, f.target.path());
        EXPECT_EQ(verified.good, 3);
        EXPECT_EQ(verified.defective, 1);
    }
}

// The setting chooses the code page; the same byte reads as another letter in each.
TEST(WindowsTape, TheCodePageSettingDecidesHowNamesRead) {
    struct Case {
        const char* codePage;
        const char* tapeName;
        const char* restoredAs;
    };
    const Case cases[] = {
        {"cp1252",
         "c:\\x\\Fa\xE7"
         "ade.txt",
         "c/x/Façade.txt"},
        {"cp1250",
         "c:\\x\\\x8A"
         "koda.txt",
         "c/x/Škoda.txt"},
        {"cp850",
         "c:\\x\\M\x81"
         "ller.txt",
         "c/x/Müller.txt"},
        {"cp437",
         "c:\\x\\\x9A"
         "bel.txt",
         "c/x/Übel.txt"},
        {"latin-1",
         "c:\\x\\\xC5"
         "se.txt",
         "c/x/Åse.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        RestoreFixture f;
        f.program.state.NameCodePage = c.codePage;
        WriteWindowsSet(f, {{c.tapeName, c.restoredAs, "content", WindowsFile::Plain}});
        SetRestoreList(f.program.host, f.program.state, {"c:\\x\\"});
        const RestoreOutcome outcome = RestoreSelection(f.program);
        EXPECT_EQ(outcome.restored, 1);
        EXPECT_EQ(ReadFile(f.target.path() + c.restoredAs), "content");
    }
}

// A component Linux cannot hold as it is comes back under a name that says so, never dropped;
// a name from a Linux file system that is not UTF-8 comes back byte for byte.
TEST(WindowsTape, NamesLinuxCannotHoldAreRestoredUnderAnotherName) {
    const std::string longLeaf(130, '\xE4'); // 130 "ä": 260 bytes in UTF-8
    const std::vector<WindowsFile> files = {
        {"c:\\a\\..\\up.txt", "c/a/%2E%2E/up.txt", "dots", WindowsFile::Plain},
        {"c:\\b\\.\\here.txt", "c/b/%2E/here.txt", "dot", WindowsFile::EntryInCodePage},
        {"c:\\long\\" + longLeaf + ".txt", "", "long name", WindowsFile::Plain},
        {"/linux/caf\xE9.txt", "linux/caf\xE9.txt", "raw bytes", WindowsFile::Plain},
    };
    RestoreFixture f;
    WriteWindowsSet(f, files);
    SetRestoreList(f.program.host, f.program.state, {"c:\\", "/linux/"});
    const RestoreOutcome outcome = RestoreSelection(f.program);
    EXPECT_EQ(outcome.restored, 4);
    EXPECT_EQ(outcome.failed, 0);

    for (const WindowsFile& file : files) {
        if (file.restoredAs.empty()) continue;
        EXPECT_EQ(ReadFile(f.target.path() + file.restoredAs), file.data) << file.restoredAs;
    }
    EXPECT_TRUE(f.ProtocolMentions("Restored as: " + f.target.path() + "c/a/%2E%2E/up.txt"));
    EXPECT_FALSE(std::filesystem::exists(f.target.path() + "c/up.txt"));

    // The long name: cut on a character boundary, marked, its extension kept.
    std::vector<std::string> leaves;
    for (const auto& entry : std::filesystem::directory_iterator(f.target.path() + "c/long"))
        leaves.push_back(entry.path().filename().string());
    ASSERT_EQ(leaves.size(), 1u);
    const std::string& leaf = leaves[0];
    EXPECT_LE(leaf.size(), kLongestFileName);
    EXPECT_TRUE(IsUtf8(leaf));
    EXPECT_TRUE(leaf.starts_with("ääää"));
    EXPECT_TRUE(leaf.ends_with(".txt"));
    EXPECT_NE(leaf.find('~'), std::string::npos);
    EXPECT_EQ(ReadFile(f.target.path() + "c/long/" + leaf), "long name");
    EXPECT_TRUE(f.ProtocolMentions("Restored as: " + f.target.path() + "c/long/" + leaf));
}

// The command line takes the code page for one run; the job keeps one for every run.
TEST(WindowsTape, TheCommandLineAndTheJobChooseTheCodePage) {
    RestoreFixture f;
    WriteWindowsSet(f, {{"c:\\x\\M\x81"
                         "ller.txt",
                         "c/x/Müller.txt", "cp850", WindowsFile::Plain}});
    const auto run = [&f](const std::string& arguments) {
        return test::RunReelkeep(f.dir.path(), arguments, false);
    };
    EXPECT_EQ(run("catalog --name-codepage cp850").output, "c:\\x\\Müller.txt\n");
    const test::CliRun restored = run("restore --name-codepage cp850 --overwrite ever --to '" +
                                      f.target.path() + "' 'c:\\x\\'");
    EXPECT_EQ(restored.status, 0) << restored.output;
    EXPECT_EQ(ReadFile(f.target.path() + "c/x/Müller.txt"), "cp850");
    EXPECT_EQ(run("catalog --name-codepage klingon").status, 2);

    // Without the option the job's code page holds: cp1252 by default, where 0x81 is no letter.
    EXPECT_EQ(run("catalog").output, "c:\\x\\M\u0081ller.txt\n");
    const std::string job = f.program.state.JobFileName;
    EXPECT_NE(run("job set '" + job + "' 'Name Code Page' klingon").status, 0);
    EXPECT_EQ(run("job set '" + job + "' 'Name Code Page' cp850").status, 0);
    EXPECT_EQ(run("catalog").output, "c:\\x\\Müller.txt\n");
}

TEST(NameFromTape, DecodesOnlyWhatIsNotUtf8) {
    struct Case {
        std::string raw;
        std::string codePage;
        std::string read;
    };
    const Case cases[] = {
        {"/home/anna/Bücher.txt", "cp1252", "/home/anna/Bücher.txt"}, // this program's tapes
        {"c:\\Bücher.txt", "cp1252", "c:\\Bücher.txt"},               // UTF-8 from anywhere
        {"c:\\B\xFC"
         "cher.txt",
         "cp1252", "c:\\Bücher.txt"},
        {"c:\\\x80 price", "cp1252", "c:\\€ price"},
        {"c:\\\x81", "cp1252", "c:\\\xC2\x81"}, // undefined in cp1252: the same number
        {"c:\\B\xFC"
         "cher.txt",
         "no such page", "c:\\Bücher.txt"},           // unknown: the default
        {"c:\\\xC0\x80", "cp1252", "c:\\À€"},         // an overlong form is no UTF-8
        {"/data/caf\xE9", "cp1252", "/data/caf\xE9"}, // from a Linux file system: as it is
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameFromTape(c.raw, c.codePage), c.read) << c.raw;

    for (const char* known : {"cp1252", "CP850", "latin-1", "437", "ISO-8859-2"})
        EXPECT_TRUE(NameCodePageCharset(known).has_value()) << known;
    for (const char* unknown : {"", "cp99999", "klingon"})
        EXPECT_FALSE(NameCodePageCharset(unknown).has_value()) << unknown;
}

TEST(HoldableFileName, KeepsWhatFitsAndMarksWhatDoesNot) {
    EXPECT_EQ(HoldableFileName("Bücher.txt"), "Bücher.txt");
    EXPECT_EQ(HoldableFileName(std::string(255, 'x')), std::string(255, 'x'));
    EXPECT_EQ(HoldableFileName(".."), "%2E%2E");
    EXPECT_EQ(HoldableFileName("."), "%2E");
    EXPECT_EQ(HoldableFileName(".hidden"), ".hidden");
    // Two long names that differ only behind the cut stay apart.
    const std::string a = std::string(300, 'n') + "a.dat";
    const std::string b = std::string(300, 'n') + "b.dat";
    EXPECT_NE(HoldableFileName(a), HoldableFileName(b));
    EXPECT_EQ(HoldableFileName(a).size(), kLongestFileName);
    EXPECT_TRUE(HoldableFileName(a).ends_with(".dat"));
}

} // namespace
} // namespace reelkeep
