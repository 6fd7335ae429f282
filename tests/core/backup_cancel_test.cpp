// A cancel while a large file streams to tape (the Cancel button, Ctrl+C, SIGTERM): the run
// does not wait for the rest of the file, which a slow drive takes minutes over. The file is
// dropped, the catalog and end marker follow the files saved before it.
#include "backup_fixture.h"

#include "backup/backup_run.h"
#include "scoped_env.h"
#include "tape/tape_state.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace reelkeep {
namespace {

using test::BackupFixture;
using test::NamesOf;
using test::Pattern;
using test::TapeContents;

TEST(BackupCancel, AFileInFlightIsDroppedAndTheCatalogFollowsTheFilesBeforeIt) {
    const struct {
        const char* name;
        bool packed;
        bool encrypted;
        std::size_t size;
    } cases[] = {
        // Streamed from disk: cancelled in the middle of its data on tape.
        {"plain", false, false, 24u << 20},
        // Packed through the zip work file first: cancelled while it is packed.
        {"packed", true, false, 80u << 20},
        // Stored encrypted, its zip made on the way to tape: cancelled there.
        {"encrypted", false, true, 80u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BackupFixture f;
        const test::ScopedEnv config{"XDG_CONFIG_HOME", f.dir / "config"};
        f.program.job.Softcompression = c.packed;
        f.program.job.Encrypt = c.encrypted;
        f.program.job.Passphrase = "cancel 1";
        const std::string small = f.Put("a.txt", Pattern(5000, 1));
        const std::string large = f.Put("b.large", Pattern(c.size, 2));
        const std::string after = f.Put("c.txt", Pattern(100, 3));
        // One include line each, saved in this order.
        f.program.job.IncludeList = {small, large, after};
        std::int64_t cancelledAt = 0;
        std::int64_t furthestAfter = 0; // the furthest block the stream reached after it
        f.host.onPump = [&] {
            const std::int64_t block = f.program.tape.StreamPosition.BlockNumber;
            if (cancelledAt != 0) furthestAfter = std::max(furthestAfter, block);
            const bool inFlight =
                c.packed ? f.host.Text(Shown::StatusLine).find(large) != std::string::npos
                         : f.program.tape.StreamPosition.BlockNumber > 200;
            if (cancelledAt == 0 && inFlight) {
                cancelledAt = f.program.tape.StreamPosition.BlockNumber;
                f.program.state.CancelFlag = true;
            }
        };
        EXPECT_FALSE(StartBackupRun(f.program));
        f.host.onPump = nullptr;
        ASSERT_GT(cancelledAt, 0);
        // Nothing more of the large file went to tape after the cancel (packed, not even
        // its zip), and the catalog and the end marker follow the small file.
        EXPECT_LE(furthestAfter, cancelledAt + 1);
        EXPECT_LT(f.program.tape.StreamPosition.BlockNumber, 8);

        TapeContents tape = f.ReadBack();
        EXPECT_TRUE(tape.endedAtMarker);
        EXPECT_EQ(NamesOf(tape.files), std::vector<std::string>{small});
        EXPECT_EQ(NamesOf(tape.catalog), NamesOf(tape.files));
        ASSERT_FALSE(tape.files.empty());
        EXPECT_EQ(tape.files.front().data, Pattern(5000, 1));
        EXPECT_EQ(f.ProtocolCount("Skipped: " + large), 1);
        EXPECT_EQ(f.ProtocolCount(large), 0);
        EXPECT_EQ(f.ProtocolCount("Backup cancelled at: "), 1);
        // No box about a packing that failed: the cancel is no failure to report.
        for (const auto& message : f.host.Messages())
            EXPECT_EQ(message.text.find("Packing"), std::string::npos) << message.text;
    }
}

} // namespace
} // namespace reelkeep
