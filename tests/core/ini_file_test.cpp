/*
 * Puts small INI texts into a temporary directory, loads them through IniFile and checks what
 * comes back. Reads are checked by value, changes by the text held in memory or by the bytes on
 * disk. A write changes the loaded object, and Save() then carries the whole text to the file, so
 * a file that cannot be written shows up at Save() and not at the write before it. Each test makes
 * its own directory, so no test depends on another.
 */
#include "common/errors.h"
#include "common/ini_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// A file as a person edits it on another system: CR LF, comments, odd blanks and case.
const std::string kHandEdited = "; written by hand\r\n"
                                "key before=any section\r\n"
                                "[ Names ]\r\n"
                                "  Plain  =  some value  \r\n"
                                "Double=\"  quoted  \"\r\n"
                                "Single='x'\r\n"
                                "Unbalanced=\"x'\r\n"
                                "OneQuote=\"\r\n"
                                "Empty=\r\n"
                                "Equals=a=b\r\n"
                                "plain=second one loses\r\n"
                                "[numbers]\r\n"
                                "Hex=0x1F\r\n"
                                "HexUpper=0XfF\r\n"
                                "JustPrefix=0x\r\n"
                                "Negative=-3\r\n"
                                "Plus=+7\r\n"
                                "Trailing=12abc\r\n"
                                "Huge=99999999999\r\n"
                                "Decimal=1.5\r\n"
                                "Zero=0\r\n"
                                "Two=2\r\n"
                                "Word=yes\r\n"
                                "[NAMES]\r\n"
                                "Plain=a later section of the same name is not read\r\n";

// Sections and keys match in any case, and blanks around a section name, a key or an unquoted
// value do not count. Where a section or key occurs twice the first one wins, so neither the
// second "plain" nor the later "[NAMES]" is seen.
TEST(IniFile, ReadsValuesAsTheProfileRulesSay) {
    TempDir dir;
    WriteFile(dir / "a.ini", kHandEdited);
    IniFile ini = IniFile::Load(dir / "a.ini");

    struct Case {
        const char* section;
        const char* key;
        const char* expected;
    };
    // One pair of equal quotes is taken off and the blanks inside it stay. Unequal quotes, or a
    // single one, belong to the value. "Empty=" gives an empty string, because the default stands
    // in for a missing key and not for an empty value.
    const Case cases[] = {
        {"names", "PLAIN", "some value"},  {"Names", "Double", "  quoted  "},
        {"Names", "Single", "x"},          {"Names", "Unbalanced", "\"x'"},
        {"Names", "OneQuote", "\""},       {"Names", "Empty", ""},
        {"Names", "Equals", "a=b"},        {"Names", "Missing", "<default>"},
        {"Nowhere", "Plain", "<default>"}, {"Names", "key before", "<default>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "<default>"), c.expected) << c.key;

    struct IntCase {
        const char* key;
        int expected;
    };
    // The whole value must be a number that fits an int, or the default -1 comes back: "12abc",
    // "1.5", a bare "0x" and 99999999999 all fail. Hex works with either case of prefix and
    // digits: 0x1F is 16 + 15 = 31.
    const IntCase ints[] = {
        {"Hex", 31},      {"HexUpper", 255}, {"JustPrefix", -1}, {"Negative", -3}, {"Plus", 7},
        {"Trailing", -1}, {"Huge", -1},      {"Decimal", -1},    {"Missing", -1},  {"Zero", 0}};
    for (const auto& c : ints)
        EXPECT_EQ(ini.ReadInteger("Numbers", c.key, -1), c.expected) << c.key;

    // Any number other than 0 counts as true. A word is not a number and gives the default, which
    // is why "Word" is asked with both defaults.
    EXPECT_FALSE(ini.ReadBool("Numbers", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("Numbers", "Two", false));
    EXPECT_TRUE(ini.ReadBool("Numbers", "Word", true));
    EXPECT_FALSE(ini.ReadBool("Numbers", "Word", false));
}

// A value of 3000 characters is shortened without an error.
TEST(IniFile, CutsLongValuesAt2047) {
    TempDir dir;
    WriteFile(dir / "a.ini", "[S]\nK=" + std::string(3000, 'v') + "\n");
    EXPECT_EQ(IniFile::Load(dir / "a.ini").ReadString("S", "K", "").size(), 2047u);
}

TEST(IniFile, WritesInPlaceAppendsKeysToTheirSectionAndNewSectionsAtTheEnd) {
    TempDir dir;
    WriteFile(dir / "a.ini", "; top\r\n[One]\r\nA=1\r\n; about B\r\nB=2\r\n\r\n[Two]\r\nC=3\r\n");
    IniFile ini = IniFile::Load(dir / "a.ini");
    ini.WriteString("one", "b", "22");  // in place, under the new spelling
    ini.WriteString("ONE", "New", "n"); // behind the section's last line, before the blank
    // The missing section goes to the very end, without a blank line before it.
    ini.WriteInteger("Three", "D", 4);
    ini.WriteBool("Two", "E", true);
    ini.Save();
    // Comments, blank lines and the order of the lines survive, but every CR LF comes out as LF,
    // even on lines that were not changed. The bool is stored as 1.
    EXPECT_EQ(ReadFile(dir / "a.ini"), "; top\n[One]\nA=1\n; about B\nb=22\nNew=n\n\n"
                                       "[Two]\nC=3\nE=1\n[Three]\nD=4\n");
}

TEST(IniFile, WritingManyKeysAtOnceActsAsWritingThemOneByOne) {
    const std::string start = "[List]\nPath0=a\nPath1=b\n\n[Other]\nPath0=x\n";
    // "Path2" and "path2" are the same key. The second pair must find the line that the first has
    // just added and replace it, leaving one line with the later spelling and value.
    const std::vector<std::pair<std::string, std::string>> values = {
        {"PATH1", "B"}, {"Path2", "c"}, {"Path3", "d"}, {"path2", "C"}};
    TempDir dir;
    WriteFile(dir / "one.ini", start);
    WriteFile(dir / "many.ini", start);
    IniFile one = IniFile::Load(dir / "one.ini");
    for (const auto& [key, value] : values)
        one.WriteString("list", key, value);
    IniFile many = IniFile::Load(dir / "many.ini");
    // Reading before the batch matters: a lookup remembered from here would go stale and make the
    // read after it fail.
    EXPECT_EQ(many.ReadString("List", "Path1", ""), "b");
    many.WriteStrings("list", values);
    EXPECT_EQ(many.ReadString("List", "Path2", ""), "C"); // reads see the writes
    EXPECT_EQ(many.Text(), one.Text());
    EXPECT_EQ(many.Text(), "[List]\nPath0=a\nPATH1=B\npath2=C\nPath3=d\n\n[Other]\nPath0=x\n");
}

// Loading a missing file is no error. It gives an object without keys, so reads return their
// defaults.
TEST(IniFile, SaveCreatesAMissingFile) {
    TempDir dir;
    IniFile ini = IniFile::Load(dir / "new.ini");
    EXPECT_EQ(ini.ReadString("S", "K", "none"), "none");
    ini.WriteString("S", "K", "v");
    ini.Save();
    EXPECT_EQ(ReadFile(dir / "new.ini"), "[S]\nK=v\n");
}

// Counts the names that do not start with a dot, which leaves out "." and "..". The directory must
// exist.
int CountEntries(const std::string& directory) {
    int count = 0;
    DIR* d = ::opendir(directory.c_str());
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++count;
    ::closedir(d);
    return count;
}

TEST(IniFile, AFileThatCannotBeWrittenIsNamedAndLeftAsItWas) {
    TempDir dir;
    WriteFile(dir / "ro.ini", "[S]\nK=old\n");
    ::chmod((dir / "ro.ini").c_str(), 0444);
    IniFile readOnly = IniFile::Load(dir / "ro.ini");
    readOnly.WriteString("S", "K", "new");
    try {
        // Replacing a file by renaming another over it needs write permission on the directory,
        // not on the file, so the mode 0444 alone would not stop such a save. FAIL() returns from
        // the test without throwing, so the handler below does not catch it.
        readOnly.Save();
        FAIL() << "a read-only file was replaced";
    } catch (const RunError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create/write file " + dir / "ro.ini"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(ReadFile(dir / "ro.ini"), "[S]\nK=old\n");
    EXPECT_EQ(CountEntries(dir.path()), 1); // no temporary file left behind

    // Built without Load, straight from a path. Save() does not create missing directories.
    IniFile nowhere(dir / "missing/dir/a.ini");
    nowhere.WriteString("S", "K", "v");
    EXPECT_THROW(nowhere.Save(), RunError);
}

TEST(IniFile, ReplacingKeepsTheFileModeAndFollowsALink) {
    TempDir dir;
    WriteFile(dir / "real.ini", "[S]\nK=old\n");
    ::chmod((dir / "real.ini").c_str(), 0600);
    ASSERT_EQ(::symlink((dir / "real.ini").c_str(), (dir / "link.ini").c_str()), 0);
    IniFile ini = IniFile::Load(dir / "link.ini");
    ini.WriteString("S", "K", "new");
    ini.Save();
    struct stat st {};
    // lstat() looks at the link itself, so it would notice a regular file put in the link's place.
    // The stat() further down follows the link to the real file.
    ASSERT_EQ(::lstat((dir / "link.ini").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat((dir / "real.ini").c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(dir / "real.ini"), "[S]\nK=new\n");
}

} // namespace
} // namespace reelkeep
