/*
 * Runs 400 file comparisons through a queue of seven slots, once with one comparer and once with
 * three, and checks each verdict against the one settled when the file was made. The test itself
 * fills and empties the slots, while the comparers run CompareFile on what was handed over. Each
 * job carries its running number as its name, so a result out of turn shows even where two
 * neighbouring verdicts are equal.
 */
#include "common/ordered_work_queue.h"
#include "restore/data_comparison.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace reelkeep {
namespace {

using Verdict = DataComparison::Verdict;

// Verdicts come back in the order the files were handed over, each the verdict of its own
// file, however many comparers there are and however often the slots go round.
TEST(OrderedWorkQueue, GivesEachFilesVerdictInTheOrderTheyWereHandedOver) {
    test::TempDir dir;
    std::vector<std::pair<std::string, Verdict>> expected;
    for (int i = 0; i < 400; ++i) {
        const std::string path = dir / ("d" + std::to_string(i % 5) + "/f" + std::to_string(i));
        // Lengths stay below 3000, and only i = 0 gives an empty string, which falls to the Same
        // case. The default case can therefore flip changed[0] without a check: its first file, i
        // = 3, has 111 bytes.
        const std::string data(static_cast<std::size_t>(i * 37 % 3000),
                               static_cast<char>('a' + i % 26));
        std::filesystem::create_directories(dir / ("d" + std::to_string(i % 5)));
        switch (i % 4) {
        case 0:
            test::WriteFile(path, data);
            expected.emplace_back(data, Verdict::Same);
            break;
        case 1:
            expected.emplace_back(data, Verdict::Missing);
            break;
        case 2:
            test::WriteFile(path, data + std::string(2048, 'x'));
            expected.emplace_back(data, Verdict::SizeDiffers);
            break;
        default: { // the same size, one byte changed
            std::string changed = data;
            changed[0] ^= 1;
            test::WriteFile(path, changed);
            expected.emplace_back(data, Verdict::Differs);
        }
        }
    }
    for (unsigned comparers : {1u, 3u}) {
        SCOPED_TRACE(comparers);
        // One entry per comparer, picked by its number t, so that no two comparers share one.
        // Declared ahead of the queue, the vector is also destroyed after it.
        std::vector<ComparedDirectory> directories(comparers);
        OrderedWorkQueue<FileComparison> queue(
            7, comparers,
            [&directories](FileComparison& job, unsigned t) { CompareFile(job, directories[t]); });
        std::size_t handed = 0, taken = 0;
        const auto take = [&] {
            const FileComparison& job = *queue.Ready();
            EXPECT_EQ(job.name, std::to_string(taken));
            EXPECT_EQ(job.verdict, expected[taken].second) << taken;
            queue.Release();
            ++taken;
        };
        while (handed < expected.size()) {
            if (queue.Full()) {
                queue.AwaitDone(3);
                for (int i = 0; i < 3; ++i)
                    take();
            }
            FileComparison& job = queue.Free();
            job.name = std::to_string(handed);
            job.diskPath = dir / ("d" + std::to_string(handed % 5) + "/f" + std::to_string(handed));
            const std::string& data = expected[handed].first;
            job.data.assign(data.begin(), data.end());
            queue.HandOver();
            ++handed;
            while (queue.Ready())
                take();
        }
        // At most seven jobs can be left, so this wait covers them all. take() dereferences
        // Ready() unchecked and needs a finished job at the front.
        queue.AwaitDone(7);
        while (!queue.Empty())
            take();
        EXPECT_EQ(taken, expected.size());
    }
}

} // namespace
} // namespace reelkeep
