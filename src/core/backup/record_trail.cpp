#include "backup/record_trail.h"

#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <utility>

namespace reelkeep {
RecordTrail::RecordTrail()
    : current_(std::make_unique<StreamMark>()), firstPending_(std::make_unique<StreamMark>()) {}

void RecordTrail::Restart() {
    previous_.reset();
    beforeCurrent_.reset();
    pending_.clear();
}

void RecordTrail::Begin(const TapeStream& stream, TFileHeader& header) {
    MarkWriteStream(stream, *current_);
    beforeCurrent_ = previous_;
    if (!previous_) return;
    header.Flags |= kHeaderPreviousCrc;
    if (!previous_->good) header.Flags |= kHeaderPreviousChanged;
    header.PreviousCrc = previous_->crc;
}

void RecordTrail::Complete(const TapeStream& stream, Record record, std::uint32_t crc, bool good) {
    const TTapePosition end = stream.tape.StreamPosition;
    const int tape = stream.TapeNumber();
    // The pending records end in one block; once a record ends in another, the drive has
    // taken that block.
    if (!pending_.empty() && (pending_.front().tapeNumber != tape ||
                              pending_.front().end.BlockNumber != end.BlockNumber))
        pending_.clear();
    // The mark of the record just completed is kept as long as it is the first pending one.
    if (pending_.empty()) std::swap(current_, firstPending_);
    pending_.push_back({std::move(record), end, tape, beforeCurrent_});
    previous_ = Previous{crc, good};
}

std::vector<RecordTrail::Record> RecordTrail::TakeLosses(TapeStream& stream, TapeHandle& handle,
                                                         bool& streamKept) {
    const TTapePosition at = stream.tape.StreamPosition;
    std::vector<Record> lost;
    const bool pendingLost = !pending_.empty() &&
                             pending_.front().tapeNumber == stream.TapeNumber() &&
                             pending_.front().end.BlockNumber == at.BlockNumber;
    if (!pendingLost) {
        // The refused block held nothing of a completed record.
        streamKept = DropCurrent(stream, handle);
        return lost;
    }
    for (Pending& pending : pending_)
        lost.push_back(std::move(pending.record));
    // What follows is written over the lost records, so the stream is as if they never were.
    streamKept = ReturnToMark(stream, handle, *firstPending_);
    previous_ = pending_.front().before;
    if (!streamKept) {
        // Their start is out of reach (another tape): what follows goes behind them, and
        // their remains in front of it are no record the next header vouches for.
        streamKept = ReturnToMark(stream, handle, *current_);
        previous_.reset();
    }
    pending_.clear();
    return lost;
}

bool RecordTrail::CurrentOnThisTape(const TapeStream& stream) const {
    return current_->tapeNumber == stream.TapeNumber();
}

bool RecordTrail::DropCurrent(TapeStream& stream, TapeHandle& handle) {
    // Going back to where the record begun last starts writes the block of its start again,
    // with the ends of the pending records in it: they stay pending.
    const bool streamKept = ReturnToMark(stream, handle, *current_);
    previous_ = beforeCurrent_;
    if (!streamKept) pending_.clear();
    return streamKept;
}

} // namespace reelkeep
