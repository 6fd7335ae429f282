#pragma once

#include "tape/block_stream.h"
#include "tape/file_record.h"
#include "tape/tape_device.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

// The end of what a backup run has put into the stream: the record in front of the next one,
// whose checksum the next header carries, and the records whose last bytes still wait in the
// block being filled. A block the drive refuses takes those with it, however whole they were
// when their protocol line was written.
class RecordTrail {
  public:
    RecordTrail();

    // A record of this run that the stream holds whole.
    struct Record {
        std::string path;
        std::uint32_t dataSize = 0;
        std::optional<std::uint64_t> catalogIndex; // its place in the catalog, when listed
        bool namedNotSaved = false; // its protocol lines say already that it is not saved
    };

    // A new stream or an append: no record of this run stands in front of the next one.
    void Restart();
    // The record about to be written begins where the stream stands; its header gets the
    // checksum of the record in front (and whether that one is a good copy).
    void Begin(const TapeStream& stream, TFileHeader& header);
    // Its data went whole into the stream: `crc` is its data checksum, `good` false when what
    // went is no good copy of the file (it changed, or was filled up after a read error).
    void Complete(const TapeStream& stream, Record record, std::uint32_t crc, bool good);

    // After a block the drive refused (WriteFailed) while the record begun last was written:
    // the records completed before it that lose bytes with that block, in stream order. The
    // stream goes back to where the first of them began (else to where the record begun last
    // did), so what follows is written over them. `streamKept` is false when the stream is
    // lost (another tape, a drive that cannot position).
    std::vector<Record> TakeLosses(TapeStream& stream, TapeHandle& handle, bool& streamKept);

    // The record begun last began on the tape in the drive, so DropCurrent can go back to it.
    bool CurrentOnThisTape(const TapeStream& stream) const;
    // Gives up the record begun last before its data is whole (a cancel): the stream and the
    // drive go back to where it began, so what follows is written over it; the records
    // pending stay pending. False when the stream is lost (the drive could not position).
    bool DropCurrent(TapeStream& stream, TapeHandle& handle);

  private:
    struct Previous {
        std::uint32_t crc;
        bool good;
    };
    struct Pending {
        Record record;
        TTapePosition end;
        int tapeNumber;
        std::optional<Previous> before; // the record in front of it
    };

    std::optional<Previous> previous_;
    std::optional<Previous> beforeCurrent_;
    // Where the record begun last starts, and where the first pending one does.
    std::unique_ptr<StreamMark> current_;
    std::unique_ptr<StreamMark> firstPending_;
    // Records whose ends lie in one block that may not be on tape yet.
    std::vector<Pending> pending_;
};

} // namespace reelkeep
