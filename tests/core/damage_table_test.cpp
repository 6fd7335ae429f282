// Damage on tape, the way an aged tape shows it: each row damages a backed-up set in one way,
// then restores it (by seeking and from tape 1), verifies and checks it. Everywhere: every
// file the damage does not touch comes back byte for byte, every file it touches is named and
// none comes back as good, and no run passes for clean when something did not come back.
#include "backup_fixture.h"
#include "cli_runner.h"
#include "restore/catalog_loading.h"
#include "restore/restore_plan.h"
#include "restore/restore_run.h"
#include "restore/restore_tree.h"
#include "restore/tape_check.h"
#include "restore/verify_run.h"
#include "shell/shown_lists.h"
#include "tape/tape_change.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <unistd.h>
#include <utility>

namespace reelkeep {
namespace {

using test::Pattern;
using test::ReadFile;

// Where each stored file lies in the cartridge image: from its header to the end of its data.
struct Extent {
    std::int64_t from = 0;
    std::int64_t to = 0;
};

struct DamageFixture : test::BackupFixture {
    DamageFixture() : BackupFixture(1024) {}

    std::map<std::string, std::string> files; // relative name -> content
    std::map<std::string, Extent> extents;    // relative name -> place in the image
    Extent catalog;                           // the catalog's record
    std::string target = dir / "restored/";
    // A text every restore of the damaged set says, when the row knows one.
    std::string expectedText;

    void MakeTree() {
        for (int i = 0; i < 24; ++i) {
            const std::string name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
            // Mostly small files, some across blocks, one streamed from disk.
            const std::size_t size = i == 7 ? 1200000 : i % 5 == 0 ? 40000 + i : 3000 + 97 * i;
            files[name] = Pattern(size, i + 1);
        }
        files["my XENDEX notes.txt"] = "a name holding the marker's letters";
        for (const auto& [name, content] : files)
            Put(name, content);
    }

    std::string Image() const { return drive.ImagePath("tape1"); }

    std::string backupTold; // the backup's protocol

    void BackUp(bool succeeds = true) {
        drive.Load("tape1");
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        ASSERT_EQ(static_cast<bool>(StartBackupRun(program)), succeeds);
        host.onPump = nullptr;
        backupTold = Protocol();
        host.SetLines(Shown::ProtocolLog, {});
        // Where everything went, from the catalog.
        program.state.CancelFlag = false;
        ASSERT_TRUE(LoadCatalogThroughEndMarker(program).loaded);
        const StoredRecordEnds ends = program.tape.LoadedRecords;
        const auto places = PlaceRecords(ends);
        ASSERT_TRUE(places);
        const auto offset = [](const TTapePosition& p) {
            return p.BlockNumber * std::int64_t{kTapeBlockSize} + p.FillOffset;
        };
        for (std::size_t i = 0; i < places->size(); ++i) {
            const RecordPlace place = (*places)[i];
            extents[ends.NameOf(i).substr(src.size())] = {offset(place.start), offset(place.end)};
        }
        catalog.from = offset(places->back().end);
        const std::string image = ReadFile(Image());
        const auto marker = image.rfind(std::string("\x06XENDEX", 7));
        ASSERT_NE(marker, std::string::npos);
        catalog.to = static_cast<std::int64_t>(marker);
        program.tape.LoadedRecords.clear();
    }

    void Change(std::int64_t at, std::function<void(char&)> how) {
        std::fstream image(Image(), std::ios::in | std::ios::out | std::ios::binary);
        char byte = 0;
        image.seekg(at);
        image.read(&byte, 1);
        how(byte);
        image.seekp(at);
        image.write(&byte, 1);
    }
    void Flip(std::int64_t at, char mask = 0x10) {
        Change(at, [mask](char& b) { b = static_cast<char>(b ^ mask); });
    }
    void ZeroBlock(std::int64_t block) {
        std::fstream image(Image(), std::ios::in | std::ios::out | std::ios::binary);
        const std::string zeros(kTapeBlockSize, '\0');
        image.seekp(block * kTapeBlockSize);
        image.write(zeros.data(), zeros.size());
    }
    void FailRead(std::int64_t block) {
        auto settings = drive.ReadSettings();
        settings.FailRead[block] = kTapeCrcError;
        drive.WriteSettings(settings);
    }

    // The stored files that share a byte with [from, to) of the image.
    std::set<std::string> Touching(std::int64_t from, std::int64_t to) const {
        std::set<std::string> touched;
        for (const auto& [name, extent] : extents)
            if (extent.from < to && from < extent.to) touched.insert(name);
        return touched;
    }

    std::string Protocol() {
        std::string all;
        for (const auto& line : test::BackupFixture::Protocol())
            all += line + "\n";
        return all;
    }

    RestoreOutcome Restore(RestoreReading reading) {
        std::filesystem::remove_all(target);
        program.state.CancelFlag = false;
        program.tape.LoadedRecords.clear();
        drive.Load("tape1");
        ReadDriveParameters(program);
        LoadTapeDescription(program);
        program.job.RestorePath = target;
        program.job.RestoreOptions = 2; // overwrite ever
        SetRestoreList(program.host, program.state, {src});
        return RestoreSelection(program, reading);
    }
};

struct DamageRow {
    const char* name;
    bool softcompression;
    // Damages the set; gives the files it touches.
    std::function<std::set<std::string>(DamageFixture&)> damage;
    // The damage lies in the catalog: the check reports it, the files all come back.
    bool inCatalog = false;
    // Damage done while the backup runs, instead: gives the files it touches, which the
    // backup names (and, when they are on tape, the restore too).
    std::function<std::set<std::string>(DamageFixture&)> duringBackup = nullptr;
    bool backupSucceeds = true;
};

// Changes a file the moment the backup shows it is saving it.
void ChangeWhenSaved(DamageFixture& f, const std::string& name, std::function<void()> change) {
    const std::string path = f.src + name;
    f.host.onPump = [&f, path, change]() mutable {
        if (change && f.host.Text(Shown::StatusLine).find(path) != std::string::npos)
            std::exchange(change, nullptr)();
    };
}

void PrintTo(const DamageRow& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<DamageRow> kRows = {
    {"a flipped bit in the end marker's block number", false,
     [](DamageFixture& f) {
         f.Flip(f.catalog.to + 11, 0x01);
         return std::set<std::string>{};
     }},
    {"a flipped byte in a plain catalog", false,
     [](DamageFixture& f) {
         f.Flip(f.catalog.from + 296 + 300);
         return std::set<std::string>{};
     },
     true},
    {"a flipped byte in a packed catalog", true,
     [](DamageFixture& f) {
         f.Flip(f.catalog.from + 296 + 60);
         return std::set<std::string>{};
     },
     true},
    {"an unreadable block", false,
     [](DamageFixture& f) {
         const std::int64_t block = f.extents.at("d0/f3").from / kTapeBlockSize + 1;
         f.FailRead(block);
         f.expectedText = "(unreadable block " + std::to_string(block) + ")";
         return f.Touching(block * kTapeBlockSize, (block + 1) * kTapeBlockSize);
     }},
    {"a block of zeros over a record header", false,
     [](DamageFixture& f) {
         const std::int64_t block = f.extents.at("d1/f10").from / kTapeBlockSize;
         f.ZeroBlock(block);
         return f.Touching(block * kTapeBlockSize, (block + 1) * kTapeBlockSize);
     }},
    {"a flipped data byte of a plain record", false,
     [](DamageFixture& f) {
         f.Flip(f.extents.at("d2/f5").from + 296 + 1000);
         return std::set<std::string>{"d2/f5"};
     }},
    {"a flipped data byte of a record streamed from disk", false,
     [](DamageFixture& f) {
         f.Flip(f.extents.at("d1/f7").from + 296 + 700000);
         return std::set<std::string>{"d1/f7"};
     }},
    {"a flipped data byte of a streamed record and a damaged catalog", false,
     [](DamageFixture& f) {
         f.Flip(f.extents.at("d1/f7").from + 296 + 900000);
         f.Flip(f.catalog.from + 296 + 300);
         return std::set<std::string>{"d1/f7"};
     },
     true},
    {"a flipped data byte of a packed record", true,
     [](DamageFixture& f) {
         f.Flip(f.extents.at("d2/f2").from + 296 + 80);
         return std::set<std::string>{"d2/f2"};
     }},
    {"a flipped packed flag", true,
     [](DamageFixture& f) {
         f.Flip(f.extents.at("d0/f9").from + 288, 0x01);
         return std::set<std::string>{"d0/f9"};
     }},
    {"a file that shrinks while it is saved", false, nullptr, false,
     [](DamageFixture& f) {
         const std::string path = f.src + "d1/f7";
         ChangeWhenSaved(f, "d1/f7", [path] { ASSERT_EQ(::truncate(path.c_str(), 13), 0); });
         // The zeros that make up its size are in its checksum: the tape is not called damaged.
         f.expectedText = "Changed while saved: " + f.src + "d1/f7";
         return std::set<std::string>{"d1/f7"};
     }},
    {"a file that grows while it is saved", false, nullptr, false,
     [](DamageFixture& f) {
         const std::string path = f.src + "d1/f7";
         ChangeWhenSaved(f, "d1/f7", [path] {
             std::ofstream(path, std::ios::app) << std::string(3000000, 'x');
         });
         return std::set<std::string>{"d1/f7"};
     }},
    {"a write fault where one file ends and the next begins", false, nullptr, false,
     [](DamageFixture& f) {
         f.files = {{"kept.txt", Pattern(1000, 1)},
                    {"ends.bin", Pattern(40000, 2)},
                    {"begins.bin", Pattern(40000, 3)}};
         f.program.job.IncludeList.clear();
         for (const auto& name : {"kept.txt", "ends.bin", "begins.bin"})
             f.program.job.IncludeList.push_back(f.Put(name, f.files[name]));
         auto settings = f.drive.ReadSettings();
         settings.FailWrite[2] = kTapeWriteFault;
         f.drive.WriteSettings(settings);
         return std::set<std::string>{"ends.bin", "begins.bin"};
     },
     false},
};

class DamageTable : public ::testing::TestWithParam<DamageRow> {};

TEST_P(DamageTable, CostsOnlyWhatItTouchesAndIsNamed) {
    const DamageRow& row = GetParam();
    DamageFixture f;
    f.program.job.Softcompression = row.softcompression;
    f.MakeTree();
    std::set<std::string> touched;
    if (row.duringBackup) touched = row.duringBackup(f);
    f.BackUp(row.backupSucceeds);
    if (row.damage) touched = row.damage(f);
    // What the backup could not save whole it names itself.
    for (const std::string& name : touched)
        if (row.duringBackup)
            EXPECT_NE(f.backupTold.find(f.src + name), std::string::npos) << name << "\n"
                                                                          << f.backupTold;
    auto settings = f.drive.ReadSettings();
    settings.FailWrite.clear();
    f.drive.WriteSettings(settings);
    // Files the backup could not put on tape are not on it to be named again.
    std::set<std::string> onTape;
    for (const std::string& name : touched)
        if (f.extents.count(name)) onTape.insert(name);

    for (RestoreReading reading : {RestoreReading::Seek, RestoreReading::Sequential}) {
        SCOPED_TRACE(reading == RestoreReading::Seek ? "seeking" : "from tape 1");
        f.host.SetLines(Shown::ProtocolLog, {});
        const RestoreOutcome outcome = f.Restore(reading);
        const std::string told = f.Protocol();
        EXPECT_FALSE(outcome.incomplete) << told;
        for (const auto& [name, content] : f.files) {
            const std::string restored = f.target + f.src.substr(1) + name;
            if (touched.count(name)) {
                EXPECT_FALSE(std::filesystem::exists(restored)) << name;
                if (onTape.count(name))
                    EXPECT_NE(told.find(f.src + name), std::string::npos) << name << "\n" << told;
            } else {
                EXPECT_EQ(ReadFile(restored), content) << name << "\n" << told;
            }
        }
        if (!f.expectedText.empty())
            EXPECT_NE(told.find(f.expectedText), std::string::npos) << told;
        // Never clean when something selected did not come back.
        EXPECT_EQ(outcome.damaged > 0, !onTape.empty()) << told;
        EXPECT_EQ(outcome.restored, static_cast<int>(f.files.size() - touched.size())) << told;
        EXPECT_EQ(outcome.failed, 0) << told;
        EXPECT_EQ(outcome.notFound, 0) << told;
    }

    // The tape check names the same files without any file on disk.
    f.host.SetLines(Shown::ProtocolLog, {});
    f.program.state.CancelFlag = false;
    f.drive.Load("tape1");
    ReadDriveParameters(f.program);
    const CheckOutcome check = CheckTapeSet(f.program);
    const std::string checked = f.Protocol();
    EXPECT_FALSE(check.incomplete) << checked;
    EXPECT_EQ(check.damaged > 0, !onTape.empty() || row.inCatalog) << checked;
    if (row.inCatalog)
        EXPECT_NE(checked.find("Damaged on tape: " + f.program.state.CatalogPath),
                  std::string::npos)
            << checked;
    for (const std::string& name : onTape)
        EXPECT_NE(checked.find(f.src + name), std::string::npos) << name << "\n" << checked;

    // Verify counts the damage as damage.
    f.program.state.CancelFlag = false;
    f.drive.Load("tape1");
    ReadDriveParameters(f.program);
    const VerifyOutcome verify = RunVerifyOfSet(f.program);
    EXPECT_EQ(verify.damaged > 0, !onTape.empty());
    EXPECT_EQ(verify.good, static_cast<int>(f.files.size() - touched.size()));
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTable, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return "Row" + std::to_string(info.index); });

// Bytes flipped anywhere in the stream: whatever is hit, no file comes back with wrong bytes,
// and a run that lost a file says so.
TEST(DamageFlips, NoFlippedByteRestoresWrongBytes) {
    for (bool packed : {false, true}) {
        SCOPED_TRACE(packed ? "packed" : "plain");
        DamageFixture f;
        f.program.job.Softcompression = packed;
        f.MakeTree();
        f.BackUp();
        const std::string pristine = ReadFile(f.Image());
        std::uint32_t seed = 2026;
        for (int round = 0; round < 12; ++round) {
            seed = seed * 1103515245 + 12345;
            const std::int64_t at =
                kTapeBlockSize + seed % static_cast<std::uint32_t>(f.catalog.to - kTapeBlockSize);
            test::WriteFile(f.Image(), pristine);
            f.Flip(at, static_cast<char>(1 << (seed >> 29)));
            const std::set<std::string> touched = f.Touching(at, at + 1);
            SCOPED_TRACE("flipped byte " + std::to_string(at));
            f.host.SetLines(Shown::ProtocolLog, {});
            const RestoreOutcome outcome = f.Restore(RestoreReading::Seek);
            for (const auto& [name, content] : f.files) {
                const std::string restored = f.target + f.src.substr(1) + name;
                if (std::filesystem::exists(restored))
                    EXPECT_EQ(ReadFile(restored), content) << name;
                else
                    EXPECT_TRUE(touched.count(name)) << name << "\n" << f.Protocol();
            }
            EXPECT_EQ(outcome.damaged > 0, outcome.restored < static_cast<int>(f.files.size()));
        }
    }
}

// On the command line damage has its own exit status, restore keeps a damaged file only as
// NAME.damaged when asked, and a clean set checks clean.
TEST(DamageExit, RestoreAndCheckSayDamageWithStatus3) {
    DamageFixture f;
    f.MakeTree();
    f.BackUp();
    const std::string drive = " --tape '" + f.drive.Directory() + "' ";
    const auto clean = test::RunReelkeep(f.dir.path(), drive + "check");
    EXPECT_EQ(clean.status, 0) << clean.output;

    f.Flip(f.extents.at("d2/f5").from + 296 + 10);
    const auto check = test::RunReelkeep(f.dir.path(), drive + "check");
    EXPECT_EQ(check.status, 3) << check.output;
    EXPECT_NE(check.output.find("Damaged on tape: " + f.src + "d2/f5"), std::string::npos)
        << check.output;

    const auto restore = test::RunReelkeep(f.dir.path(), drive + "restore --overwrite ever --to '" +
                                                             f.target + "' '" + f.src + "'");
    EXPECT_EQ(restore.status, 3) << restore.output;
    const std::string damaged = f.target + f.src.substr(1) + "d2/f5";
    EXPECT_FALSE(std::filesystem::exists(damaged));

    const auto kept = test::RunReelkeep(f.dir.path(), drive +
                                                          "restore --keep-damaged --overwrite "
                                                          "ever --to '" +
                                                          f.target + "' '" + f.src + "d2/f5'");
    EXPECT_EQ(kept.status, 3) << kept.output;
    EXPECT_FALSE(std::filesystem::exists(damaged));
    const std::string keptCopy = ReadFile(damaged + ".damaged");
    ASSERT_EQ(keptCopy.size(), f.files.at("d2/f5").size());
    EXPECT_NE(keptCopy, f.files.at("d2/f5"));
}

// A reader that knows only the framing (name, data size, packed flag; the end marker's exact
// name) reads a new tape's files byte for byte: the checksums sit where it looks at nothing.
TEST(TapeFormat, AReaderThatIgnoresTheChecksumsReadsNewTapes) {
    DamageFixture f;
    f.MakeTree();
    f.BackUp();
    const std::string image = ReadFile(f.Image());
    std::map<std::string, std::string> read;
    std::size_t at = kTapeBlockSize; // the stream begins in block 1
    for (;;) {
        ASSERT_LE(at + 296, image.size());
        const auto* header = reinterpret_cast<const std::uint8_t*>(image.data() + at);
        const std::string name(image.data() + at + 1, header[0]);
        if (name == "XENDEX") break;
        const std::uint32_t size = LoadU32(header + 272);
        EXPECT_EQ(header[288], 0) << name;
        read[name] = image.substr(at + 296, size);
        at += 296 + size;
    }
    for (const auto& [name, content] : f.files)
        EXPECT_EQ(read[f.src + name], content) << name;
    EXPECT_EQ(read.size(), f.files.size() + 1); // and the catalog
}

// A tape as older writers left it (zeros where the checksums go) restores, verifies and checks
// as before; the check says it had nothing to judge the files by.
TEST(TapeFormat, TapesWithoutChecksumsReadAsBefore) {
    DamageFixture f;
    f.MakeTree();
    f.BackUp();
    {
        std::string image = ReadFile(f.Image());
        auto extents = f.extents;
        extents["the catalog"] = {f.catalog.from, f.catalog.to};
        for (const auto& [name, extent] : extents)
            std::fill_n(image.begin() + extent.from + 256, 16, '\0');
        for (std::int64_t record = f.catalog.from + 296; record + 272 <= f.catalog.to;
             record += 272)
            std::fill_n(image.begin() + record + 260, 4, '\0');
        test::WriteFile(f.Image(), image);
    }
    for (RestoreReading reading : {RestoreReading::Seek, RestoreReading::Sequential}) {
        const RestoreOutcome outcome = f.Restore(reading);
        EXPECT_EQ(outcome.restored, static_cast<int>(f.files.size()));
        EXPECT_EQ(outcome.damaged + outcome.failed + outcome.notFound, 0) << f.Protocol();
        for (const auto& [name, content] : f.files)
            EXPECT_EQ(ReadFile(f.target + f.src.substr(1) + name), content) << name;
    }
    f.program.state.CancelFlag = false;
    f.drive.Load("tape1");
    ReadDriveParameters(f.program);
    const CheckOutcome check = CheckTapeSet(f.program);
    EXPECT_EQ(check.damaged, 0) << f.Protocol();
    EXPECT_EQ(check.good, 0);
    EXPECT_EQ(check.unchecked, static_cast<int>(f.files.size()));

    f.program.state.CancelFlag = false;
    f.drive.Load("tape1");
    ReadDriveParameters(f.program);
    const VerifyOutcome verify = RunVerifyOfSet(f.program);
    EXPECT_EQ(verify.good, static_cast<int>(f.files.size()));
    EXPECT_EQ(verify.defective, 0);
}

} // namespace
} // namespace reelkeep
