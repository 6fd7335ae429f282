#pragma once

#include "packing/memory_unpacker.h"
#include "restore/catalog_listing.h"
#include "shell/program.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"

#include <cstdint>
#include <optional>
#include <string>

namespace reelkeep {

// What the checksums, and the catalog where it lists the record, say of a record whose data
// was just read.
struct RecordVerdict {
    bool listed = true; // the catalog lists it (always so without a catalog)
    RecordState state = RecordState::Unchecked;
    std::int64_t lostBlock = -1; // damaged because this block could not be read

    // Its data is not what was saved: damaged on tape or changed while it was read.
    bool Refused() const { return state == RecordState::Damaged || state == RecordState::Changed; }
};

// "Damaged on tape: NAME" or "Changed while saved: NAME" for a refused record.
std::string RefusedRecordLine(RecordState state, const std::string& name);

// Reads the records of a tape set for a pass over them, a restore's or a verify's: frames the
// headers and searches past damaged stretches, judges each record's data by its checksums and
// the set's catalog, unpacks packed records in memory where they fit the bound (else through
// the zip work file), and keeps a record named like the catalog aside until the next header
// shows whether it was the set's catalog or a stored file.
class RecordReader {
  public:
    RecordReader(Program& program, const RecordEndList* listed);

    // The next header. After a damaged one the reading searches for the next intact header.
    HeaderRead Next(TapeHandle& handle, TFileHeader& header);
    // The last Next met damage behind an intact header: a damaged stretch began there.
    bool StretchBegan() const { return stretchBegan_; }

    // The catalog's index of the record just read, found by its name and where its data ended.
    std::optional<std::size_t> Locate(const TFileHeader& header);
    // The catalog's checksum word of the record just read, where its header says the catalog
    // holds one.
    std::optional<std::uint32_t> CatalogWord(const TFileHeader& header);
    // Judges the record just read by its checksums, and by the catalog's `word` for it.
    RecordVerdict Judge(const TFileHeader& header, std::optional<std::uint32_t> word) const;
    // A record streamed to tape from an intact header without its own checksum: the checksum
    // stands in the catalog or in the next header.
    static bool ChecksumStandsBehind(const TFileHeader& header);
    const std::optional<CatalogListing>& Listing() const { return listing_; }

    // Whether a stored name is the name the set's catalog is stored under.
    bool NamedLikeCatalog(const std::string& name) const;
    // A packed record small enough to be unpacked in memory.
    bool FitsMemory(const TFileHeader& header) const;
    // Reads the record's zip into memory; true when it came whole.
    bool ReadZip(TapeHandle& handle, const TFileHeader& header);
    // Unpacks the zip read last in memory; false when the in-memory reading refuses it (the
    // zip work file's extraction then gives it its outcome).
    bool UnpackZip();
    const UnpackedEntry& Unpacked() const { return entry_; }
    // Writes the zip read last to the zip work file.
    bool WriteZipWorkFile(const TFileHeader& header);
    // Unpacks the zip work file to `workCopy`; true when the work copy stands complete (false:
    // the zip's own checksum or form is broken).
    bool UnpacksToWorkCopy(const std::string& workCopy);

    // Where a record named like the catalog waits for the next header.
    const std::string& PendingPath() const { return pendingPath_; }
    // Moves a work copy there; false when it could not be moved.
    bool SetAside(const std::string& workCopy);
    void DropSetAside();

  private:
    Program& program_;
    ProgramStream stream_;
    std::optional<CatalogListing> listing_;
    std::string pendingPath_;
    bool searching_ = false;
    bool stretchBegan_ = false;
    // The in-memory unpacking's buffers and decompressor, kept for the reading.
    MemoryUnpacker unpacker_;
    ByteBuffer zipData_;
    UnpackedEntry entry_;
};

} // namespace reelkeep
