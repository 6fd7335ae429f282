#pragma once

#include "tape/tape_device.h"
#include "tape/tape_position.h"
#include "tape/tape_state.h"
#include "tape/tape_stream.h"

#include <cstdint>
#include <functional>
#include <string>

namespace reelkeep {

// The continuous byte stream in 32768-byte blocks that carries file records, the catalog and
// the end marker, across as many tapes as needed. Its state (BlockBuffer, StreamPosition,
// BlockLimit) lives in the stream's tape state; tape changes and failures go to the stream's
// run (tape_stream.h).
//
// Writing: FillOffset = bytes already in BlockBuffer, BlockNumber = the block being filled.
// Reading: FillOffset = bytes of BlockBuffer already taken, BlockNumber = the next block the
// drive delivers (one more than the block in the buffer).

// Appends `count` (0 to 32768) bytes. A full tape is changed on the way; `handle` may be
// replaced. A block the drive refuses is reported to the run (which stops) and sets
// WriteFailed; from then on nothing is written until the stream returns to a mark.
void WriteBlockStream(TapeStream& stream, TapeHandle& handle, const std::uint8_t* bytes,
                      std::uint32_t count);

// Takes the next `count` (0 to 32768) bytes. False when a block was needed and the drive
// reported the end of the recorded data; other read failures are reported to the run.
bool ReadBlockStream(TapeStream& stream, TapeHandle& handle, std::uint8_t* destination,
                     std::uint32_t count);

// Hands the next `count` (0 to 32768) bytes to `take` where they lie in the block buffer, in
// one span or, across a block's end, two; nothing is copied. False as ReadBlockStream (the span
// before the failed block has been handed over then).
bool TakeBlockStream(TapeStream& stream, TapeHandle& handle, std::uint32_t count,
                     const std::function<void(const std::uint8_t*, std::uint32_t)>& take);

// Passes over the next `count` bytes as ReadBlockStream would take them, positioning the drive
// over whole blocks instead of reading them where it can (no tape change among them); reads
// them when the drive cannot position. False as ReadBlockStream.
bool SkipBlockStream(TapeStream& stream, TapeHandle& handle, std::uint32_t count);

// Searches the stream from where it stands for the next `length` bytes that `accept` takes
// (bytes of blocks lost to damage are never offered), copies them to `found` and leaves the
// stream behind them. False at the end of the data or on a cancel.
bool FindInStream(TapeStream& stream, TapeHandle& handle, std::uint32_t length,
                  const std::function<bool(const std::uint8_t*)>& accept, std::uint8_t* found);

// Positions the tape to the block named by `text` (a decimal number). Throws RunError for a
// text that is not a non-negative 32-bit number.
void MoveToBlock(TapeStream& stream, const std::string& text);

// Where a record begins in the written stream: the position, the bytes of the block in front
// of it and the tape it is on.
struct StreamMark {
    TTapePosition position;
    TapeBlockBuffer block{};
    int tapeNumber = 0;
};
void MarkWriteStream(const TapeStream& stream, StreamMark& mark);
// After a failed block write: the stream and the drive go back to `mark`, so what follows is
// written over the record that failed and the stream stays readable. False when the tape has
// changed since the mark or the drive cannot be positioned; the stream is then lost.
bool ReturnToMark(TapeStream& stream, TapeHandle& handle, const StreamMark& mark);

// For the span of a reading run: blocks lost to damage are passed over (see TapeState), and the
// counts of lost blocks start from nothing.
class ReadPastDamageScope {
  public:
    explicit ReadPastDamageScope(TapeState& tape);
    ~ReadPastDamageScope();
    ReadPastDamageScope(const ReadPastDamageScope&) = delete;
    ReadPastDamageScope& operator=(const ReadPastDamageScope&) = delete;

  private:
    TapeState& tape_;
    bool before_;
};

// Beginning to write a new stream in block 1.
void BeginWriteStream(TapeStream& stream);

// Beginning to read from the start of the set's tape: block 1, or block 0 on a tape whose
// description is a file record. Returns the open handle (null when the drive did not open).
TapeHandle BeginReadFromStart(TapeStream& stream);

// Beginning to read at a recorded position (the catalog behind the end marker). The block
// counter then follows the sequential reader's meaning, so a read that runs into the end of
// the tape changes tape at the same block as a reader from the start. A failed seek or read
// is reported to the run, or with `failure` set to the code and reported nowhere.
TapeHandle BeginReadAtPosition(TapeStream& stream, const TTapePosition& position,
                               TapeCode* failure = nullptr);

} // namespace reelkeep
