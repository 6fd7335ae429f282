#pragma once

#include "shell/program.h"
#include "tape/file_record.h"
#include "tape/tape_position.h"

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

inline constexpr std::size_t kCatalogRecordSize = 272;

// One stored file in the catalog work file: the first 256 bytes of its TFileHeader (name
// length and name) and the stream position right behind its data.
struct TCatalogRecord {
    std::string Name;
    TTapePosition Position;

    void Store(std::uint8_t* out) const;
    static TCatalogRecord Load(const std::uint8_t* in);
};

// The catalog work file of a running backup, written through a buffer: records collect in
// memory and reach the file in batches and at Close, not one write per file. It keeps the
// CRC-32C of everything in the file, so the catalog's record can carry its checksum in its
// header without the file being read for it. I/O errors are thrown as RunError; one that shows
// at a batch or at Close names the catalog, not a file.
class CatalogWriter {
  public:
    explicit CatalogWriter(Program& program) : program_(program) {}
    ~CatalogWriter();
    CatalogWriter(const CatalogWriter&) = delete;
    CatalogWriter& operator=(const CatalogWriter&) = delete;

    // A new tape set: the work file starts empty.
    void CreateEmpty();
    // An append: the catalog read back from tape is reopened and new records go behind the
    // old ones (a partial record at its end is cut off); its checksum is taken once.
    void OpenForAppend();
    // Adds the record of a file whose header and data are in the stream; `checksumWord` goes
    // into the reserved word of its position (the record's data checksum, inverted when the
    // file changed while it was saved). The catalog work file itself gets no record.
    void WriteCatalogRecord(const TFileHeader& header, std::uint32_t checksumWord = 0);
    // Records in the work file and its buffer, those carried forward by an append included;
    // the next record written gets this index.
    std::uint64_t RecordCount() const { return written_ + buffer_.size() / kCatalogRecordSize; }
    // Drops the records from `index` on, buffered or already written (files whose blocks the
    // drive did not take); also after Close.
    void DropRecordsFrom(std::uint64_t index);
    // CRC-32C of the whole catalog as it stands, the buffer included.
    std::uint32_t DataCrc() const;
    // Writes what is buffered and closes the file.
    void Close();

    // Told of each record added (with its index) and of the records dropped from an index on,
    // also those a failed write lost: a follower of the work file as it grows.
    std::function<void(std::uint64_t, const TCatalogRecord&)> OnRecord;
    std::function<void(std::uint64_t)> OnDrop;

  private:
    void Open(int flags, const char* what);
    int WriteBuffered(); // errno of a failed write, else 0

    Program& program_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0; // whole records in the file
    std::uint32_t crc_ = 0;     // of the file's bytes
};

// All records of a catalog work file (its size divided by 272). Throws RunError.
std::vector<TCatalogRecord> ReadCatalogRecords(const std::string& path);
// The same one record at a time, without holding them all; gives their number. `expect`, when
// given, learns their number before the first.
std::size_t ForEachCatalogRecord(const std::string& path,
                                 const std::function<void(const TCatalogRecord&)>& visit,
                                 const std::function<void(std::size_t)>& expect = nullptr);

// The last end marker in a block whose position lies inside the block (start 0 to 32750);
// hits whose position the stream could never hold are passed over.
std::optional<TTapePosition> FindEndMarker(const std::uint8_t* block);

// The position of the catalog's file record as the end marker in the last block of the
// inserted tape gives it; nothing when the tape ends without one. Asks nothing.
std::optional<TTapePosition> FindCatalogOnInsertedTape(Program& program);

// The position of the catalog's file record: the end marker in the last block of the inserted
// tape, asking for another tape until a marker with a non-zero position is found. Nothing
// when the drive does not open, or an unattended run went once round the magazine.
std::optional<TTapePosition> LocateCatalog(Program& program);

} // namespace reelkeep
