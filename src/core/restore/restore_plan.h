#pragma once

#include "tape/record_end_list.h"
#include "tape/tape_position.h"
#include "tape/tape_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// Reading through an unselected stretch of up to this many blocks (8 MiB) is cheaper than a
// block seek on a streaming drive: the drive would stop, reposition and start again.
inline constexpr std::int64_t kSeekGapBlocks = 256;

// Where one stored record lies: the tape of the set (1 = first) its header starts on, and the
// stream positions of its header and right behind its data. Its name is the catalog's record
// of the same index.
struct RecordPlace {
    int tape = 1;
    TTapePosition start;
    TTapePosition end;
};

// The places of a catalog's records, worked out from the records' ends when asked, so that a
// large catalog needs no second copy of its positions. Refers to the records it was made from,
// which stay unchanged while it is used.
class RecordPlaces {
  public:
    std::size_t size() const { return records_->size(); }
    RecordPlace operator[](std::size_t i) const;
    RecordPlace back() const { return (*this)[size() - 1]; }
    const RecordEndList& records() const { return *records_; }

  private:
    friend std::optional<RecordPlaces> PlaceRecords(const RecordEndList& records);
    explicit RecordPlaces(const RecordEndList& records) : records_(&records) {}

    const RecordEndList* records_;
    std::vector<std::size_t> tapeStarts_; // the first record of tape 2, 3, ...
};

// The places of a catalog's records. Each record starts where the one before it ended (the
// first in block 1 of tape 1); a position lower than the one before it lies on the next tape.
// Nothing when a position is not one the stream can hold.
std::optional<RecordPlaces> PlaceRecords(const RecordEndList& records);

// Records first..last (indexes into the places, inclusive) read one after the other, from
// the header of `first` on.
struct RecordRun {
    std::size_t first = 0;
    std::size_t last = 0;
    int tape = 1;
    TTapePosition start;
};

// The runs that read every selected record: a stretch of unselected records between two
// selected ones is read through when it ends on the same tape at most `gapBlocks` blocks on,
// otherwise the next run is reached by a seek.
std::vector<RecordRun> PlanRuns(const RecordPlaces& places, const std::vector<bool>& selected,
                                std::int64_t gapBlocks);

// The tapes the runs start on, in order and each once.
std::vector<int> TapesOfRuns(const std::vector<RecordRun>& runs);

// The writer's meaning of a position the reader stands at (see block_stream.h): the reader
// counts the block after the one in its buffer, and after a tape change the buffer still
// holds the last block of the tape before.
TTapePosition WrittenPosition(const TTapePosition& reading, std::int64_t blockLimit);

} // namespace reelkeep
