#include "backup/backup_run.h"
#include "backup_fixture.h"
#include "cli_runner.h"
#include "common/ini_file.h"
#include "job/job_file.h"
#include "job/job_option_keys.h"
#include "job/job_options.h"
#include "packing/zip_encryption.h"
#include "restore/catalog_loading.h"
#include "restore/restore_run.h"
#include "restore/set_unlock.h"
#include "restore/tape_check.h"
#include "restore/verify_run.h"
#include "restore_fixture.h"
#include "scoped_env.h"
#include "shell/shown_lists.h"
#include "tape/record_parts.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::WriteFile;

const std::string kPass = "tape safe 42";

// Words that deflate well, so packed records are smaller than their files.
std::string Words(std::size_t size, int seed) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "line " + std::to_string((i * 7919 + seed) % 100003) + " of the archive\n";
    text.resize(size);
    return text;
}

// An encrypted backup of a tree with a file stored as parts, onto cartridges small enough
// that the set runs across tapes; the job's own passphrase opens it.
struct EncryptedFixture : test::BackupFixture {
    static constexpr std::uint64_t kLimit = 300000;
    test::ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
    std::string big, small, noise, empty;
    std::string bigData = test::Pattern(4 * kLimit - 1234, 21);
    std::string smallData = Words(3000, 2);
    std::string noiseData = test::Pattern(70000, 9);
    RestoreOutcome outcome;

    explicit EncryptedFixture(bool soft) : BackupFixture(40) {
        program.job.Softcompression = soft;
        program.job.Encrypt = true;
        program.job.Passphrase = kPass;
        program.state.RecordPartLimit = kLimit;
        program.state.PackMemoryLimit = 64 * 1024; // parts spool beyond memory
        // Deflates somewhat, so packed parts still fill more than one cartridge.
        for (std::size_t i = 0; i < bigData.size(); i += 7)
            bigData[i] = 'a' + static_cast<char>(i % 13);
        big = Put("big.img", bigData);
        small = Put("small.txt", smallData);
        noise = Put("noise.bin", noiseData);
        empty = Put("empty", "");
    }

    // The set's passphrase comes from the run: none kept from the backup.
    void ForgetPassphrase() {
        program.state.TapePassphrase.clear();
        program.job.Passphrase.clear();
    }

    void Restore(const std::vector<std::string>& list, RestoreReading reading) {
        program.job.RestorePath = dir / "target/";
        program.job.RestoreOptions = 2;
        drive.Load("tape1");
        LoadTapeDescription(program);
        SetRestoreList(program.host, program.state, list);
        outcome = RestoreSelection(program, reading);
    }
    std::string Restored(const std::string& path) { return dir / "target/" + path.substr(1); }

    // Every tape's image, as one string.
    std::string AllTapes() {
        std::string all;
        for (const char* name : {"tape1", "tape2", "tape3"})
            if (std::filesystem::exists(drive.ImagePath(name))) all += Image(name);
        return all;
    }
};

// The zip bytes of the record named `name`, taken off tape 1 as they stand.
std::string RecordZipOffTape(EncryptedFixture& f, const std::string& name) {
    f.drive.Load("tape1");
    LoadTapeDescription(f.program);
    TapeHandle handle = BeginReadFromStart(f.stream);
    std::string zip;
    for (;;) {
        FileRecordInfo info;
        const std::string read = ReadFileRecord(f.program, handle, false, false, &info);
        if (read.empty()) break;
        if (read == name) {
            zip = ReadFile(f.program.state.ZipPath);
            break;
        }
    }
    CloseTape(f.program.clock, handle, 1);
    return zip;
}

std::string ExtractedBy(const std::string& command, const std::string& into,
                        const std::string& name) {
    std::filesystem::create_directories(into);
    std::string output;
    if (!test::Shell("cd '" + into + "' && " + command + " </dev/null", &output)) return output;
    return ReadFile(into + "/" + name);
}

// Plain and packed level, across a tape change and with a file stored as parts: nothing of a
// file's bytes stands on tape in the clear, block 0 carries the set's check value, a record's
// zip opens with 7-Zip and bsdtar, and restore (from tape 1 and by seeking), verify and check
// give every file back with the passphrase of the job.
TEST(EncryptedBackup, RoundTripsAtBothLevelsAcrossTapes) {
    for (const bool soft : {false, true}) {
        SCOPED_TRACE(soft);
        EncryptedFixture f(soft);
        ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
        EXPECT_EQ(f.ProtocolCount("Tape 2 at "), 1);
        EXPECT_EQ(f.program.state.FilesNotSaved, 0);

        const std::string tapes = f.AllTapes();
        EXPECT_EQ(tapes.find(f.smallData), std::string::npos);
        EXPECT_EQ(tapes.find(f.bigData.substr(5000, 60)), std::string::npos);
        EXPECT_EQ(tapes.find(f.noiseData.substr(100, 60)), std::string::npos);
        // Names stay readable: the format frames records by their headers.
        EXPECT_NE(tapes.find(f.small), std::string::npos);
        for (const char* tape : {"tape1", "tape2"}) {
            const std::string image = f.Image(tape);
            EXPECT_TRUE(IsSetKeyCheck(reinterpret_cast<const std::uint8_t*>(image.data()) +
                                      kSetKeyCheckOffset))
                << tape;
        }

        // Every record but the empty file's is a packed one, the catalog's too.
        const test::TapeContents contents = f.ReadBack();
        ASSERT_TRUE(contents.endedAtMarker);
        for (const auto& record : contents.files)
            EXPECT_EQ(record.header.Packed, record.name != f.empty) << record.name;
        EXPECT_TRUE(contents.catalogHeader.Packed);

        const std::string zip = RecordZipOffTape(f, f.small);
        ASSERT_FALSE(zip.empty());
        // Stored where soft compression is off: the real method in the AE-2 field is 0.
        const std::size_t nameLength = static_cast<unsigned char>(zip[26]);
        EXPECT_EQ(zip[30 + nameLength + 9], soft ? 8 : 0);
        WriteFile(f.dir / "small.zip", zip);
        EXPECT_EQ(ExtractedBy("7zz x -y -p'" + kPass + "' '" + f.dir / "small.zip" + "'",
                              f.dir / "by7z", "small.txt"),
                  f.smallData);
        EXPECT_EQ(
            ExtractedBy("bsdtar -x --passphrase '" + kPass + "' -f '" + f.dir / "small.zip" + "'",
                        f.dir / "bybsdtar", "small.txt"),
            f.smallData);
        // A part of the large file, stored and made on its way to tape or packed first: its
        // zip opens with either tool as well.
        WriteFile(f.dir / "part.zip", RecordZipOffTape(f, PartRecordName(f.big, 2, 4)));
        const std::string part =
            f.bigData.substr(EncryptedFixture::kLimit, EncryptedFixture::kLimit);
        EXPECT_TRUE(ExtractedBy("7zz x -y -p'" + kPass + "' '" + f.dir / "part.zip" + "'",
                                f.dir / "part7z", "big.img") == part);
        EXPECT_TRUE(
            ExtractedBy("bsdtar -x --passphrase '" + kPass + "' -f '" + f.dir / "part.zip" + "'",
                        f.dir / "partbsdtar", "big.img") == part);

        for (const RestoreReading reading : {RestoreReading::Sequential, RestoreReading::Seek}) {
            std::filesystem::remove_all(f.dir / "target/");
            f.program.state.TapePassphrase.clear(); // the job's passphrase opens it
            // Seeking, records above 4 KiB unpack through the zip work file.
            f.program.state.MemoryUnpackLimit = reading == RestoreReading::Seek ? 4096 : 1 << 26;
            f.Restore({f.src}, reading);
            EXPECT_EQ(f.outcome.restored, 4);
            EXPECT_EQ(f.outcome.damaged + f.outcome.NotRestored(), 0)
                << ::testing::PrintToString(f.Protocol());
            EXPECT_TRUE(ReadFile(f.Restored(f.big)) == f.bigData);
            EXPECT_EQ(ReadFile(f.Restored(f.small)), f.smallData);
            EXPECT_EQ(ReadFile(f.Restored(f.noise)), f.noiseData);
            EXPECT_EQ(ReadFile(f.Restored(f.empty)), "");
        }

        f.program.state.TapePassphrase.clear();
        const VerifyOutcome verified = VerifyTape(f.program);
        EXPECT_EQ(verified.good, 4);
        EXPECT_EQ(verified.defective, 0);
        EXPECT_FALSE(verified.incomplete);

        f.drive.Load("tape1");
        const CheckOutcome checked = CheckTapeSet(f.program);
        EXPECT_EQ(checked.damaged, 0);
        EXPECT_FALSE(checked.incomplete);

        // The passphrase stands nowhere in what the run wrote down.
        EXPECT_EQ(tapes.find(kPass), std::string::npos);
        for (const auto& line : f.Protocol())
            EXPECT_EQ(line.find(kPass), std::string::npos) << line;
        EXPECT_EQ(ReadFile(f.program.state.LogPath).find(kPass), std::string::npos);
    }
}

// A large file stored encrypted (at plain level, or at any level where deflate would not pay)
// goes to tape as it is read, its zip's size in the header before the first byte: when the file
// shrinks or grows meanwhile, each record still holds a whole zip of the size it gave, sealed
// zeros where the file ended, that opens with 7-Zip; the file is named as changed, as a file
// streamed unpacked is.
TEST(EncryptedBackup, AFileChangingWhileStreamedStillGivesWholeZips) {
    const struct {
        const char* name;
        std::size_t size; // the file's size once changed
        const char* told;
    } cases[] = {{"shrinks", 450000, " became shorter;"}, {"grows", 2000000, " became longer;"}};
    for (const auto& c : cases)
        for (const bool soft : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (soft ? ", soft compression" : ""));
            EncryptedFixture f(soft);
            if (soft) { // bytes deflate cannot shrink
                f.bigData = test::Pattern(f.bigData.size(), 21);
                WriteFile(f.big, f.bigData);
            }
            bool changed = false;
            f.host.onPump = [&] {
                if (changed || f.host.Text(Shown::StatusLine).find(f.big) == std::string::npos)
                    return;
                changed = true;
                std::string now = f.bigData;
                now.resize(c.size, 'g');
                WriteFile(f.big, now);
            };
            ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
            f.host.onPump = nullptr;
            ASSERT_TRUE(changed);
            EXPECT_EQ(f.ProtocolCount("Changed while saved: " + f.big + c.told), 1)
                << ::testing::PrintToString(f.Protocol());
            EXPECT_EQ(f.program.state.FilesNotSaved, 1);

            std::string held = f.bigData.substr(0, std::min(c.size, f.bigData.size()));
            held.resize(f.bigData.size(), '\0');
            constexpr std::size_t kLimit = EncryptedFixture::kLimit;
            for (std::uint32_t number = 1; number <= 4; ++number) {
                SCOPED_TRACE(number);
                const std::string zip = f.dir / ("part" + std::to_string(number) + ".zip");
                WriteFile(zip, RecordZipOffTape(f, PartRecordName(f.big, number, 4)));
                EXPECT_TRUE(ExtractedBy("7zz x -y -p'" + kPass + "' '" + zip + "'", zip + ".out",
                                        "big.img") == held.substr((number - 1) * kLimit, kLimit));
            }
        }
}

// A changed byte in an encrypted record's data is damage, which its authentication code shows.
TEST(EncryptedBackup, AChangedByteIsDamageOnTape) {
    EncryptedFixture f(true);
    ASSERT_TRUE(StartBackupRun(f.program));
    const std::string image = f.drive.ImagePath("tape1");
    std::string bytes = ReadFile(image);
    const std::size_t at = bytes.find(f.noise); // the name in the first record's header
    ASSERT_NE(at, std::string::npos);
    // Inside the file's encrypted data: behind its header, zip header and salt.
    bytes[at - 1 + 296 + 30 + 9 + 11 + 18 + 100] ^= 0x01;
    WriteFile(image, bytes);
    f.program.state.KeepDamaged = false;
    f.Restore({f.noise}, RestoreReading::Sequential);
    EXPECT_EQ(f.outcome.restored, 0);
    EXPECT_EQ(f.outcome.damaged, 1);
    EXPECT_TRUE(f.ProtocolHasLine("Damaged on tape: " + f.noise));
    EXPECT_FALSE(test::Exists(f.Restored(f.noise)));
}

// A wrong passphrase, or none, is refused before a file is written, by every run that reads
// the set; the check value decides, with the error the user reads.
TEST(EncryptedBackup, AWrongPassphraseIsRefusedBeforeAnythingIsWritten) {
    EncryptedFixture f(true);
    ASSERT_TRUE(StartBackupRun(f.program));
    f.ForgetPassphrase();

    struct Run {
        const char* name;
        std::function<bool()> refused;
    };
    const Run runs[] = {
        {"restore",
         [&] {
             f.Restore({f.src}, RestoreReading::Sequential);
             return f.outcome.incomplete && f.outcome.restored == 0;
         }},
        {"verify", [&] { return VerifyTape(f.program).incomplete; }},
        {"check", [&] { return CheckTapeSet(f.program).incomplete; }},
        {"catalog", [&] { return !LoadCatalogThroughEndMarker(f.program).loaded; }},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        f.drive.Load("tape1");
        LoadTapeDescription(f.program);
        f.program.state.TapePassphrase = "tape safe 43";
        const std::size_t errors = f.ErrorBoxes().size();
        EXPECT_TRUE(run.refused());
        ASSERT_EQ(f.ErrorBoxes().size(), errors + 1);
        EXPECT_EQ(f.ErrorBoxes().back(), kWrongPassphraseText);
        EXPECT_FALSE(std::filesystem::exists(f.dir / "target/"));

        // None given and nobody to ask: refused too, with why.
        f.program.state.TapePassphrase.clear();
        EXPECT_TRUE(run.refused());
        EXPECT_NE(f.ErrorBoxes().back().find("This tape set is encrypted"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(f.dir / "target/"));
    }

    // Asked for, the right one opens the set.
    const std::size_t asked = f.host.secretPrompts.size();
    f.host.QueueSecret(kPass);
    f.Restore({f.small}, RestoreReading::Seek);
    EXPECT_EQ(f.outcome.restored, 1);
    EXPECT_EQ(ReadFile(f.Restored(f.small)), f.smallData);
    EXPECT_EQ(f.host.secretPrompts.size(), asked + 1);
}

// Without a passphrase, or for a disk image, an encrypted backup does not begin: the error
// says why and nothing goes to tape.
TEST(EncryptedBackup, NoPassphraseOrADiskLineEndsTheRunBeforeTheTape) {
    struct Case {
        const char* name;
        std::function<void(EncryptedFixture&)> set;
        const char* said;
    };
    const Case cases[] = {
        {"no passphrase", [](EncryptedFixture& f) { f.program.job.Passphrase.clear(); },
         "\"Encrypt\" is on, but there is no passphrase: "},
        {"key file gone",
         [](EncryptedFixture& f) {
             f.program.job.Passphrase.clear();
             f.program.job.KeyFile = f.dir / "no.key";
         },
         "\"Encrypt\" is on, but there is no passphrase: The key file "},
        {"disk", [](EncryptedFixture& f) { f.program.job.IncludeList = {"harddisk 0"}; },
         "Disk images are not encrypted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncryptedFixture f(true);
        c.set(f);
        EXPECT_FALSE(StartBackupRun(f.program));
        ASSERT_FALSE(f.ErrorBoxes().empty());
        EXPECT_EQ(f.ErrorBoxes().back().rfind(c.said, 0), 0u) << f.ErrorBoxes().back();
        EXPECT_EQ(f.Image("tape1"), "");
    }
}

// An append keeps a set's encryption: a set made without it takes no encrypted backup, and an
// encrypted one takes an append with its own passphrase only.
TEST(EncryptedBackup, AppendsKeepTheSetsEncryption) {
    EncryptedFixture f(true);
    ASSERT_TRUE(StartBackupRun(f.program));
    f.program.job.Append = true;
    LoadTapeDescription(f.program);
    f.program.job.Passphrase = "tape safe 43";
    f.program.state.CancelFlag = false;
    EXPECT_FALSE(StartBackupRun(f.program));
    EXPECT_TRUE(f.ProtocolHasLine("Nothing was appended: the passphrase does not open this tape "
                                  "set. Clear \"Append\" to start a new tape set."));

    f.program.job.Passphrase = kPass;
    const std::string later = f.Put("later.txt", "appended\n");
    LoadTapeDescription(f.program);
    f.program.state.CancelFlag = false;
    ASSERT_TRUE(StartBackupRun(f.program)) << ::testing::PrintToString(f.Protocol());
    f.program.state.TapePassphrase.clear();
    f.Restore({later}, RestoreReading::Seek);
    EXPECT_EQ(f.outcome.restored, 1);
    EXPECT_EQ(ReadFile(f.Restored(later)), "appended\n");
}

// A zip 7-Zip encrypted with AES-256, put on a tape as a packed record, restores with the
// passphrase; without one the file is not restored and nothing passes for it.
TEST(EncryptedBackup, ASevenZipAesRecordRestores) {
    test::RestoreFixture f;
    const std::string path = f.source / "seven.txt";
    const std::string content = Words(100000, 3);
    f.MakeSource("seven.txt", content, 1650000000);
    ASSERT_TRUE(test::Shell("cd '" + f.source.path() + "' && 7zz a -tzip -mem=AES256 -p'" + kPass +
                            "' '" + f.dir / "seven.zip" + "' seven.txt >/dev/null"));
    f.writer.Start();
    f.writer.AddRecord(path, ReadFile(f.dir / "seven.zip"), 46001.5, true);
    f.writer.Finish();
    f.program.state.TapeDescription = ReadTapeDescription(f.program).bytes();

    SetRestoreList(f.program.host, f.program.state, {path});
    f.program.job.RestoreOptions = 2;
    RestoreOutcome outcome = RestoreSelection(f.program, RestoreReading::Sequential);
    EXPECT_EQ(outcome.restored, 0);
    EXPECT_FALSE(test::Exists(f.Restored("seven.txt")));

    f.program.state.TapePassphrase = kPass;
    outcome = RestoreSelection(f.program, RestoreReading::Sequential);
    EXPECT_EQ(outcome.restored, 1) << ::testing::PrintToString(f.Protocol());
    EXPECT_EQ(ReadFile(f.Restored("seven.txt")), content);
}

// The command line takes the passphrase from a key file or a job: a wrong one ends with the
// error and status 1 before any file is written; the right one restores. The passphrase is
// in no child's arguments or environment.
TEST(EncryptedBackup, CommandLineTakesKeyFileOrJob) {
    EncryptedFixture f(false);
    std::filesystem::remove(f.big); // one tape: the command line asks nobody for the next
    // The command before the backup writes down what a child of the program sees.
    const std::string seen = f.dir / "seen";
    WriteFile(f.dir / "look.sh", "cat /proc/$$/cmdline /proc/$$/environ > '" + seen +
                                     ".part' && mv '" + seen + ".part' '" + seen + "'\n");
    f.program.job.DoBeforeBackup = "/bin/sh " + f.dir / "look.sh";
    ASSERT_TRUE(StartBackupRun(f.program));
    ASSERT_TRUE(test::WaitUntil([&] { return test::Exists(seen); }));
    EXPECT_EQ(ReadFile(seen).find(kPass), std::string::npos);
    EXPECT_NE(ReadFile(seen).find("XDG_CONFIG_HOME"), std::string::npos); // it did look

    WriteFile(f.dir / "wrong.key", "tape safe 43\n");
    WriteFile(f.dir / "right.key", kPass + "\n");
    const std::string to = " --to '" + f.dir / "target/" + "' --overwrite ever '" + f.src + "'";
    test::CliRun wrong =
        test::RunReelkeep(f.dir.path(), "restore --key-file '" + f.dir / "wrong.key" + "'" + to);
    EXPECT_EQ(wrong.status, 1) << wrong.output;
    EXPECT_TRUE(test::Has(wrong, kWrongPassphraseText)) << wrong.output;
    EXPECT_FALSE(std::filesystem::exists(f.dir / "target/"));
    test::CliRun none = test::RunReelkeep(f.dir.path(), "catalog");
    EXPECT_EQ(none.status, 1) << none.output;

    test::CliRun right =
        test::RunReelkeep(f.dir.path(), "restore --key-file '" + f.dir / "right.key" + "'" + to);
    EXPECT_EQ(right.status, 0) << right.output;
    EXPECT_EQ(ReadFile(f.Restored(f.small)), f.smallData);
    EXPECT_EQ(right.output.find(kPass), std::string::npos);
    // A scan into the media catalog reads the encrypted catalog with the same key file.
    for (const auto& [key, status] : {std::pair{"wrong.key", 1}, std::pair{"right.key", 0}}) {
        test::CliRun scan =
            test::RunReelkeep(f.dir.path(), "history --scan --key-file '" + f.dir / key + "'");
        EXPECT_EQ(scan.status, status) << key << ": " << scan.output;
    }

    // A job file holds the passphrase sealed; `job set` puts it and the other keys there.
    const std::string job = f.dir / "enc.job";
    {
        IniFile ini(job);
        WriteJobOptions(ini, JobOptions{});
        ini.Save();
    }
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"Encrypt", "1"}, {"Key File", f.dir / "right.key"}}) {
        test::CliRun set =
            test::RunReelkeep(f.dir.path(), "job set '" + job + "' '" + key + "' '" + value + "'");
        EXPECT_EQ(set.status, 0) << set.output;
    }
    // The passphrase never stands on a command line: it comes from standard input (or is typed).
    test::CliRun refused = test::RunReelkeep(f.dir.path(), "job set '" + job + "' Passphrase '" +
                                                               std::string(kPass) + "'");
    EXPECT_NE(refused.status, 0);
    EXPECT_TRUE(test::Has(refused, "never given on the command line")) << refused.output;
    const test::CliRun typed =
        test::RunShellCommand("printf '%s\\n' '" + std::string(kPass) + "' | REELKEEP_HOME='" +
                              f.dir.path() + "' REELKEEP_TAPE= '" + REELKEEP_BIN_DIR +
                              "/reelkeep' job set '" + job + "' Passphrase 2>&1");
    EXPECT_EQ(typed.status, 0) << typed.output;
    EXPECT_EQ(typed.output.find(kPass), std::string::npos) << typed.output;
    const IniFile written = IniFile::Load(job);
    EXPECT_EQ(written.ReadString("Encryption", "Encrypt", ""), "1");
    EXPECT_EQ(written.ReadString("Encryption", "Key File", ""), f.dir / "right.key");
    EXPECT_EQ(ReadFile(job).find(kPass), std::string::npos);
    const test::CliRun shown = test::RunReelkeep(f.dir.path(), "job show '" + job + "'");
    EXPECT_TRUE(test::Has(shown, "Passphrase=(set)")) << shown.output;
    EXPECT_FALSE(test::Has(shown, written.ReadString("Encryption", "Passphrase", "")));
    test::CliRun verify = test::RunReelkeep(f.dir.path(), "verify --job '" + job + "'");
    EXPECT_EQ(verify.status, 0) << verify.output;
    test::CliRun check = test::RunReelkeep(f.dir.path(), "check --job '" + job + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(test::RunReelkeep(f.dir.path(), "job set '" + job + "' Encrypt 2").status, 0);
}

} // namespace
} // namespace reelkeep
