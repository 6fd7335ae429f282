#pragma once

#include "packing/zip_encryption.h"
#include "tape/stored_record_ends.h"
#include "tape/tape_device.h"
#include "tape/tape_position.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

class OwnerLock;
class StSystem;

// A tape block and one spare byte that is never written to tape.
using TapeBlockBuffer = std::array<std::uint8_t, kTapeBlockSize + 1>;

// The tape layer's program-wide state: values derived from the drive, the block buffers and
// the last failure of a tape call.
struct TapeState {
    // The block stream changes tape when its block counter reaches this; never when <= 0.
    std::int64_t BlockLimit = 0;
    std::uint32_t BlockPositionMethod = kAbsoluteBlock;
    std::uint32_t PositionType = kAbsolutePosition;

    // The check value of an encrypted set behind the description in block 0: as read last,
    // and as every block 0 a backup writes gets it (none: the set is not encrypted).
    std::optional<SetKeyCheck> KeyCheckRead;
    std::optional<SetKeyCheck> KeyCheckToWrite;

    // The block being filled or read by the stream; also a scratch area for tape commands.
    TapeBlockBuffer BlockBuffer{};
    // Single blocks outside the stream: the tape description, the tape-full block.
    TapeBlockBuffer ScratchBlock{};

    // Where the block stream stands (see block_stream.h for the reading and writing meaning).
    TTapePosition StreamPosition;
    // The header read last had its packed flag set (UnpackWorkFile looks at it).
    bool LastRecordPacked = false;

    // Block 0 holds the description as a file record; the data stream starts in block 0.
    bool HeaderFileTape = false;

    // A block write failed: the drive stands one block behind the stream, so nothing more is
    // written until the stream is put back (ReturnToMark) or begins anew.
    bool WriteFailed = false;

    // The writer's tape change failed or was cancelled: the drive may hold a tape of no part
    // of the stream, so nothing more of the run goes to tape (neither catalog nor end marker).
    bool StreamTapeGone = false;

    // The code of the last failed tape call, reported by the error box.
    TapeCode LastError = kTapeOk;

    // Set by readers that go on past damage (restore, verify, the tape check, the catalog
    // loads): a block the drive cannot read is passed over as zeros instead of stopping the
    // run. BlockLost says that happened since the reader last cleared it; the others count.
    bool ReadPastDamage = false;
    bool BlockLost = false;
    // The block in BlockBuffer is such a block (its bytes are zeros, not what the tape holds).
    bool BufferLost = false;
    std::int64_t LastLostBlock = -1;
    std::int64_t LostBlocks = 0;
    // A header with an intact checksum extension was read since the stream was begun: from
    // then on a header without one is damaged (an append never writes in front of older
    // records).
    bool ExtensionSeen = false;
    // CRC-32C of the data of the record read last, as far as it was read.
    std::uint32_t LastDataCrc = 0;

    // No operator answers (--yes, a scheduled run): a request for a tape that is not in the
    // magazine ends after one round instead of asking for ever.
    bool Unattended = false;
    // Nobody can answer and nobody said yes beforehand (no terminal, no --yes): a question
    // before another set is destroyed gets No, so such a run overwrites no set at all.
    bool NoOperator = false;
    // A backup set younger than this many days is never overwritten by an unattended run (the
    // job's "Keep sets for days", set by the backup run); 0 sets no age limit.
    int KeepSetsForDays = 0;
    // Told of each backup set a run writes over (set date and description text), so that the
    // media catalog no longer points at it; may be empty.
    std::function<void(double, const std::string&)> SetOverwritten;
    // Told of a backup set on a tape that Format, Delete or the zero fill destroyed (set date
    // and description text), so that the media catalog no longer points at it; may be empty.
    std::function<void(double, const std::string&)> SetErased;
    // The date of the newest backup written to the set of this set date and text, where the
    // media catalog knows it (an append makes a set younger than its set date); may be empty.
    std::function<std::optional<double>(double, const std::string&)> LastWriteOfSet;

    // The tape change lock of the run holding the drive (see TapePromptWindow); null when none.
    OwnerLock* TapeChangeLock = nullptr;

    // The system calls of an st drive; null for the real ones (tests put a stand-in here).
    StSystem* DriveSystem = nullptr;

    // The protocol line last written about a drive that reports no capacity.
    std::string CapacityNoteWritten;
    // The records of the set whose catalog was loaded last, in tape order, and that set's
    // date; a restore of the same set seeks to what it selects. Empty when none is loaded.
    StoredRecordEnds LoadedRecords;
    double LoadedSetDate = 0.0;
    // The positions come from the set's catalog (not from reading the records one by one), so
    // a record they do not list was not saved whole.
    bool LoadedFromCatalog = false;
};

} // namespace reelkeep
