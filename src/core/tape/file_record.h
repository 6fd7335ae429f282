#pragma once

#include "packing/zip_writer.h"
#include "tape/tape_device.h"
#include "tape/tape_stream.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace reelkeep {

inline constexpr std::size_t kFileHeaderSize = 296;
inline constexpr std::size_t kMaxTapeName = 255;

// The 296 bytes in front of every file's data on tape:
//   0   1  name length        1 255 name (bytes behind it zero)   256 16 checksum extension
// 272   4  data size (u32)  276   4 reserved   280 8 file date (double)   288 1 packed flag
// 289   7  reserved
// The checksum extension (docs/FORMAT.md) lies where older writers put zeros and older readers
// look at nothing:
// 256 2 "RK"   258 1 version 1   259 1 flags   260 4 data CRC-32C   264 4 previous record's
// data CRC-32C   268 4 CRC-32C of the 296 header bytes with these four zero
inline constexpr std::uint8_t kHeaderDataCrc = 0x01;         // DataCrc holds this record's
inline constexpr std::uint8_t kHeaderPreviousCrc = 0x02;     // PreviousCrc holds the one before's
inline constexpr std::uint8_t kHeaderPreviousChanged = 0x04; // the record before changed when saved
inline constexpr std::uint8_t kHeaderChanged = 0x08;         // this file changed while saved
inline constexpr std::uint8_t kHeaderCatalogCrc = 0x10;      // its catalog record holds its CRC

// How a header read from tape carries the checksum extension.
enum class HeaderExtension : std::uint8_t {
    Absent,  // zeros there: older tapes, tapes written on Windows
    Intact,  // tag, version and header checksum right
    Damaged, // the tag stands there but the header's checksum does not match
};

struct TFileHeader {
    std::string Name;
    std::uint32_t DataSize = 0;
    double FileDate = 0.0;
    bool Packed = false;

    // The checksum extension: the flags above and the checksums they name.
    std::uint8_t Flags = 0;
    std::uint32_t DataCrc = 0;
    std::uint32_t PreviousCrc = 0;
    // Store: false leaves the extension's bytes zero, as older writers did.
    bool WriteExtension = true;
    // Load: what the bytes held.
    HeaderExtension Extension = HeaderExtension::Absent;

    void Store(std::uint8_t* out) const; // writes all 296 bytes
    static TFileHeader Load(const std::uint8_t* in);
};

// Whether 296 bytes at `in` carry an intact checksum extension (tag, version, header CRC).
bool HasIntactExtension(const std::uint8_t* in);

// A name cut to `limit` (255) bytes without splitting a UTF-8 character.
std::string CutTapeName(const std::string& name, std::size_t limit = kMaxTapeName);

// The name an end marker's first bytes read as. Only a header with exactly this name ends the
// stream; a path that merely holds it is a file like any other.
inline constexpr const char* kEndMarkerName = "XENDEX";
inline constexpr std::size_t kEndMarkerNameSize = 6;
// An end marker's bytes: the name's length byte (6), the name, the fill offset (u32) and the
// block (i64) of the catalog's record.
inline constexpr std::size_t kEndMarkerSize = 1 + kEndMarkerNameSize + 4 + 8;
bool IsEndMarkerName(const std::string& name);

// The name without its directory: the part after the last "/" (or "\" of names written on
// Windows). Not PathLeaf: a stored name may come from either system, so both cut it.
std::string FilePartOfName(const std::string& name);

// Number of data pieces of a record with n data bytes: 0 for n = 0, else n div 32768 + 1.
std::uint32_t PieceCount(std::uint32_t dataSize);
// Size of piece i (1-based) of n data bytes.
std::uint32_t PieceSize(std::uint32_t dataSize, std::uint32_t piece);

// Writes a header into the stream and counts it and its data in TapeBytes.
void WriteFileHeader(TapeStream& stream, TapeHandle& handle, const TFileHeader& header);

// What reading the next header found.
enum class HeaderRead {
    Record,    // an intact header (or one of the older layout); its data follows
    EndMarker, // the end of the stream
    End,       // the end of the recorded data, a failure that stopped the reading, a cancel
    Damaged,   // a header that is not intact, or lies in a block lost to damage
};
// Reads the next header where the stream stands.
HeaderRead ReadNextHeader(TapeStream& stream, TapeHandle& handle, TFileHeader& header);
// After damage: searches the stream for the next intact header (on a set of the older layout
// for the next that has a header's form) and reads it; never Damaged.
HeaderRead FindNextHeader(TapeStream& stream, TapeHandle& handle, TFileHeader& header);

// What a record's checksums say of its data.
enum class RecordState {
    Good,      // the data is what was saved
    Unchecked, // nothing to check it by (older tapes, or the checksum follows later)
    Damaged,   // the data differs from what was saved
    Changed,   // saved as read, but the file changed while it was read
};
// Judges a record's data, whose CRC-32C is `crc`, by its header's checksum or the word its
// catalog record holds (when the catalog is at hand).
RecordState JudgeRecordData(const TFileHeader& header, std::uint32_t crc,
                            std::optional<std::uint32_t> catalogWord);
// Judges the record in front of `next` by the checksum `next` carries of it.
RecordState JudgeByNextHeader(const TFileHeader& next, std::uint32_t crc);

// The pieces of ReadFileRecord for a reader that decides by the header what to keep.
// Reads the next header; false at the end marker (`endMarker` then says so), at the end of
// the data, on a failure and when CancelFlag is set.
bool ReadRecordHeader(TapeStream& stream, TapeHandle& handle, TFileHeader& header,
                      bool* endMarker = nullptr);
// Reads the data of the header just read and hands it to `take` piece by piece (up to 32768
// bytes each); with no `take` passes over it, positioning the drive where it can. True when
// the whole data was read.
bool ReadRecordDataTo(TapeStream& stream, TapeHandle& handle, const TFileHeader& header,
                      const std::function<void(const std::uint8_t*, std::uint32_t)>& take);
// The same into `data`, which ends up holding what was read.
bool ReadRecordDataToMemory(TapeStream& stream, TapeHandle& handle, const TFileHeader& header,
                            ByteBuffer& data);

} // namespace reelkeep
