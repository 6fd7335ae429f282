#include "restore/restore_plan.h"

#include "tape/tape_device.h"

#include <tuple>

namespace reelkeep {
namespace {

bool Below(const TTapePosition& a, const TTapePosition& b) {
    return std::tie(a.BlockNumber, a.FillOffset) < std::tie(b.BlockNumber, b.FillOffset);
}

// The tape a record's data ends on.
int EndTape(const RecordPlace& place) {
    return Below(place.end, place.start) ? place.tape + 1 : place.tape;
}

} // namespace

std::optional<std::vector<RecordPlace>> PlaceRecords(const StoredRecordEnds& records) {
    std::vector<RecordPlace> places;
    places.reserve(records.size());
    TTapePosition start{0, 0, 1};
    int tape = 1;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TTapePosition& end = records.EndOf(i);
        // A record's end lies in a data block (1 on) and inside it; a header of 296 bytes
        // cannot end where it started.
        if (end.BlockNumber < 1 || end.FillOffset > kTapeBlockSize || end == start) return {};
        RecordPlace place{tape, start, end};
        place.start.Reserved = 0;
        place.end.Reserved = 0;
        if (Below(end, start)) ++tape;
        places.push_back(place);
        start = end;
    }
    return places;
}

std::vector<RecordRun> PlanRuns(const std::vector<RecordPlace>& places,
                                const std::vector<bool>& selected, std::int64_t gapBlocks) {
    std::vector<RecordRun> runs;
    // The tape the last run's reading ends on.
    int endTape = 0;
    for (std::size_t i = 0; i < places.size() && i < selected.size(); ++i) {
        if (!selected[i]) continue;
        const RecordPlace& place = places[i];
        if (!runs.empty()) {
            RecordRun& run = runs.back();
            const TTapePosition& reached = places[run.last].end;
            if (place.tape == endTape &&
                place.start.BlockNumber - reached.BlockNumber <= gapBlocks) {
                run.last = i;
                endTape = EndTape(place);
                continue;
            }
        }
        runs.push_back({i, i, place.tape, place.start});
        endTape = EndTape(place);
    }
    return runs;
}

std::vector<int> TapesOfRuns(const std::vector<RecordRun>& runs) {
    std::vector<int> tapes;
    for (const RecordRun& run : runs)
        if (tapes.empty() || tapes.back() != run.tape) tapes.push_back(run.tape);
    return tapes;
}

TTapePosition WrittenPosition(const TTapePosition& reading, std::int64_t blockLimit) {
    TTapePosition written = reading;
    written.Reserved = 0;
    written.BlockNumber = reading.BlockNumber > 1 ? reading.BlockNumber - 1 : blockLimit - 1;
    return written;
}

} // namespace reelkeep
