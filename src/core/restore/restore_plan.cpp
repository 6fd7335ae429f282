#include "restore/restore_plan.h"

#include "tape/tape_device.h"

#include <algorithm>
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

// Where the stream stands before the first record: block 1 of tape 1.
constexpr TTapePosition kFirstRecordStart{0, 0, 1};

// The position with its unused field cleared, as a seek takes it.
TTapePosition Plain(TTapePosition position) {
    position.Reserved = 0;
    return position;
}

} // namespace

std::optional<RecordPlaces> PlaceRecords(const RecordEndList& records) {
    RecordPlaces places(records);
    TTapePosition start = kFirstRecordStart;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TTapePosition end = Plain(records.EndOf(i));
        // A record's end lies in a data block (1 on) and inside it; a header of 296 bytes
        // cannot end where it started.
        if (end.BlockNumber < 1 || end.FillOffset > kTapeBlockSize || end == start) return {};
        if (Below(end, start)) places.tapeStarts_.push_back(i + 1);
        start = end;
    }
    return places;
}

RecordPlace RecordPlaces::operator[](std::size_t i) const {
    const auto later = std::upper_bound(tapeStarts_.begin(), tapeStarts_.end(), i);
    return {1 + static_cast<int>(later - tapeStarts_.begin()),
            i == 0 ? kFirstRecordStart : Plain(records_->EndOf(i - 1)), Plain(records_->EndOf(i))};
}

std::vector<RecordRun> PlanRuns(const RecordPlaces& places, const std::vector<bool>& selected,
                                std::int64_t gapBlocks) {
    std::vector<RecordRun> runs;
    // The tape the last run's reading ends on, and where.
    int endTape = 0;
    TTapePosition reached;
    for (std::size_t i = 0; i < places.size() && i < selected.size(); ++i) {
        if (!selected[i]) continue;
        const RecordPlace place = places[i];
        if (!runs.empty()) {
            RecordRun& run = runs.back();
            if (place.tape == endTape &&
                place.start.BlockNumber - reached.BlockNumber <= gapBlocks) {
                run.last = i;
                endTape = EndTape(place);
                reached = place.end;
                continue;
            }
        }
        runs.push_back({i, i, place.tape, place.start});
        endTape = EndTape(place);
        reached = place.end;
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
