#pragma once

#include "tape/tape_device.h"
#include "tape/tape_state.h"

#include <cstdint>
#include <string>

namespace reelkeep {

// What the block stream and the record framing work on: the tape state (block buffer,
// position, limits) and one narrow channel to the run that drives them. The framing asks the
// run whether to stop and for the next tape, and reports a failed block; it shows no box and
// writes no protocol line itself, so the run decides what the operator sees.
class TapeStream {
  public:
    explicit TapeStream(TapeState& state) : tape(state) {}
    virtual ~TapeStream() = default;
    TapeStream(const TapeStream&) = delete;
    TapeStream& operator=(const TapeStream&) = delete;

    TapeState& tape;

    // The run is to stop: the operator cancelled or a failure ended it.
    virtual bool Cancelled() const = 0;
    // A moment for the window between blocks (`rounds` of its pending events).
    virtual void KeepResponsive(int rounds) = 0;
    // A block the drive refused or did not deliver: the run reports it and stops.
    virtual void ReportTapeFailure(TapeCode code) = 0;

    // The writer's tape is full at BlockLimit: the next tape of the set is put in and opened
    // in block 1; `handle` is null when none came.
    virtual void ChangeTapeOnWrite(TapeHandle& handle) = 0;
    // The drive refused a block at its early warning; true when the next tape stands open in
    // block 1 for the refused block.
    virtual bool ChangeTapeAtEarlyWarning(TapeHandle& handle) = 0;
    // The reader's tape ends here: the next tape of the set is put in and opened in block 1.
    virtual void ChangeTapeOnRead(TapeHandle& handle) = 0;
    // The number of the set's tape in the drive.
    virtual int TapeNumber() const = 0;

    // The stream's drive, opened with a usable medium; null when it is not (reported then).
    virtual TapeHandle OpenDrive() = 0;
    // Lets the drive go: it settles for `ms` where it has mechanics, then closes.
    virtual void CloseDrive(TapeHandle& handle, int ms) = 0;
    // Winds the tape to its start; false (reported) when the drive would not.
    virtual bool RewindDrive() = 0;
    // A step of the stream for the status line ("Move Tape to Block 1").
    virtual void ShowStep(const std::string& text) = 0;

    // A record header passed the stream: `name` as read from tape, `bytes` of header and data.
    virtual std::string DecodeName(const std::string& name) const = 0;
    virtual void CountRecord(std::int64_t bytes) = 0;
    virtual void ShowRecord(const std::string& name) = 0;
};

} // namespace reelkeep
