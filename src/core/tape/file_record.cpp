/*
 * Packs file headers into their 296 tape bytes and back, finds the next header in the stream and
 * judges record data by CRC-32C. Reading alternates: a header goes through one shared buffer and
 * is classified by TakeHeader, then ReadRecordDataTo has to take or skip its DataSize bytes so
 * that the stream stands at the next header. After a Damaged result that place is unknown, and
 * FindNextHeader searches for it. TapeState carries what outlives a call: whether a block was
 * lost, whether the set uses the checksum extension, and the checksum of the data last handed out.
 */
#include "tape/file_record.h"

#include "common/byte_units.h"
#include "common/crc32c.h"
#include "common/name_code_page.h"
#include "tape/block_stream.h"
#include "tape/tape_position.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace reelkeep {
namespace {

constexpr std::size_t kNameOffset = 1;
constexpr std::size_t kSizeOffset = 272;
constexpr std::size_t kDateOffset = 280;
constexpr std::size_t kPackedOffset = 288;
// The checksum extension.
constexpr std::size_t kTagOffset = 256;
constexpr std::uint8_t kTag[2] = {'R', 'K'};
constexpr std::uint8_t kExtensionVersion = 1;
constexpr std::size_t kVersionOffset = 258;
constexpr std::size_t kFlagsOffset = 259;
constexpr std::size_t kDataCrcOffset = 260;
constexpr std::size_t kPreviousCrcOffset = 264;
constexpr std::size_t kHeaderCrcOffset = 268;

// CRC-32C of the 296 header bytes with the header checksum's own four bytes taken as zero.
std::uint32_t HeaderCrc(const std::uint8_t* in) {
    // Runs over 268 bytes, four zeros and the remaining 24. The result is the same as clearing the
    // field in a copy, so it does not matter whether the field is already filled.
    static const std::uint8_t zeros[4] = {};
    std::uint32_t crc = Crc32c(0, in, kHeaderCrcOffset);
    crc = Crc32c(crc, zeros, 4);
    return Crc32c(crc, in + kHeaderCrcOffset + 4, kFileHeaderSize - kHeaderCrcOffset - 4);
}

// An extension with another version number therefore counts as absent, not as damaged.
bool HasTag(const std::uint8_t* in) {
    return in[kTagOffset] == kTag[0] && in[kTagOffset + 1] == kTag[1] &&
           in[kVersionOffset] == kExtensionVersion;
}

// The reader's header buffer is reused for every record.
std::array<std::uint8_t, kFileHeaderSize> headerBuffer;

} // namespace

void TFileHeader::Store(std::uint8_t* out) const {
    // Clearing first makes the bytes behind the name and the reserved ones zero.
    // LooksLikeOlderHeader relies on that for headers stored without the extension.
    std::memset(out, 0, kFileHeaderSize);
    // At most 255 bytes remain, so the length fits its single byte and the name ends before the
    // tag at 256.
    const std::string name = CutTapeName(Name);
    out[0] = static_cast<std::uint8_t>(name.size());
    std::memcpy(out + kNameOffset, name.data(), name.size());
    StoreU32(out + kSizeOffset, DataSize);
    StoreDouble(out + kDateOffset, FileDate);
    out[kPackedOffset] = Packed ? 1 : 0;
    if (!WriteExtension) return;
    out[kTagOffset] = kTag[0];
    out[kTagOffset + 1] = kTag[1];
    out[kVersionOffset] = kExtensionVersion;
    out[kFlagsOffset] = Flags;
    StoreU32(out + kDataCrcOffset, DataCrc);
    StoreU32(out + kPreviousCrcOffset, PreviousCrc);
    // Has to come last: the checksum covers the other fields, and a byte changed after it would
    // make the header read as Damaged.
    StoreU32(out + kHeaderCrcOffset, HeaderCrc(out));
}

bool HasIntactExtension(const std::uint8_t* in) {
    return HasTag(in) && LoadU32(in + kHeaderCrcOffset) == HeaderCrc(in);
}

TFileHeader TFileHeader::Load(const std::uint8_t* in) {
    TFileHeader h;
    // The length byte cannot exceed 255, so this stays within the header whatever the tape held.
    h.Name.assign(reinterpret_cast<const char*>(in + kNameOffset), in[0]);
    h.DataSize = LoadU32(in + kSizeOffset);
    h.FileDate = LoadDouble(in + kDateOffset);
    h.Packed = in[kPackedOffset] == 1;
    if (HasTag(in)) {
        // The flags and checksums below are filled in for a damaged extension too; check Extension
        // before using them, as both judging functions do.
        h.Extension = HasIntactExtension(in) ? HeaderExtension::Intact : HeaderExtension::Damaged;
        h.Flags = in[kFlagsOffset];
        h.DataCrc = LoadU32(in + kDataCrcOffset);
        h.PreviousCrc = LoadU32(in + kPreviousCrcOffset);
    }
    return h;
}

std::string CutTapeName(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    // name[cut] is the first byte to be dropped. If it continues a character, that character goes
    // as a whole: with limit 4, "abc" and a two-byte character keep 3 bytes.
    std::size_t cut = limit;
    // Step back over continuation bytes so no character is split.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut;
    return name.substr(0, cut);
}

bool IsEndMarkerName(const std::string& name) {
    return name == kEndMarkerName;
}

std::string FilePartOfName(const std::string& name) {
    const auto cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::uint32_t PieceCount(std::uint32_t dataSize) {
    // An exact multiple gets an empty last piece: 65536 bytes make pieces of 32768, 32768 and 0,
    // while 70000 make 32768, 32768 and 4464.
    return dataSize == 0 ? 0 : dataSize / kTapeBlockSize + 1;
}

std::uint32_t PieceSize(std::uint32_t dataSize, std::uint32_t piece) {
    // Meant for pieces 1 to PieceCount; for a number beyond that the unsigned subtraction wraps
    // around.
    return piece < PieceCount(dataSize) ? kTapeBlockSize : dataSize - (piece - 1) * kTapeBlockSize;
}

void WriteFileHeader(TapeStream& stream, TapeHandle& handle, const TFileHeader& header) {
    std::array<std::uint8_t, kFileHeaderSize> bytes;
    header.Store(bytes.data());
    stream.CountRecord(static_cast<std::int64_t>(header.DataSize) + kFileHeaderSize);
    WriteBlockStream(stream, handle, bytes.data(), kFileHeaderSize);
}

namespace {

// The end marker: a name of exactly "XENDEX" and a fill offset the stream can hold.
bool IsEndMarkerHeader(const std::uint8_t* in) {
    return in[0] == kEndMarkerNameSize &&
           std::memcmp(in + 1, kEndMarkerName, kEndMarkerNameSize) == 0 &&
           LoadU32(in + 7) <= kTapeBlockSize;
}

bool AllZero(const std::uint8_t* from, const std::uint8_t* to) {
    return std::all_of(from, to, [](std::uint8_t b) { return b == 0; });
}

// A header of the older layout, without the checksum extension, found by its form: a name of
// printable bytes with zeros behind it, zeros in every reserved byte, a packed flag of 0 or 1
// and a date a file can have.
bool LooksLikeOlderHeader(const std::uint8_t* in) {
    const std::size_t length = in[0];
    if (length == 0) return false;
    // Bytes from 0x80 up pass, as names may hold non-ASCII characters.
    for (std::size_t i = 1; i <= length; ++i)
        if (in[i] < 0x20 || in[i] == 0x7F) return false;
    // The first zero test runs through the extension's bytes, so a header with a damaged extension
    // is not mistaken for an older one.
    if (!AllZero(in + 1 + length, in + kSizeOffset) || !AllZero(in + 276, in + kDateOffset) ||
        in[kPackedOffset] > 1 || !AllZero(in + kPackedOffset + 1, in + kFileHeaderSize))
        return false;
    const double date = LoadDouble(in + kDateOffset);
    // Arbitrary bytes can read as NaN, which fails both comparisons.
    return date > 1.0 && date < 2958466.0;
}

// Takes the header in headerBuffer as it was read from the stream.
HeaderRead TakeHeader(TapeStream& stream, TFileHeader& header) {
    TapeState& tape = stream.tape;
    stream.KeepResponsive(10);
    header = TFileHeader::Load(headerBuffer.data());
    tape.LastRecordPacked = header.Packed;
    // The marker carries no extension, so on a set that uses it the damage test below would reject
    // the marker; it must be recognised first. In a lost block its bytes prove nothing.
    if (!tape.BlockLost && IsEndMarkerHeader(headerBuffer.data())) return HeaderRead::EndMarker;
    if (stream.Cancelled()) return HeaderRead::End;
    // Once an intact extension was seen, a header without one is damage; before that it passes as
    // a record of the older layout.
    const bool damaged = tape.BlockLost || header.Name.empty() ||
                         header.Extension == HeaderExtension::Damaged ||
                         (header.Extension == HeaderExtension::Absent && tape.ExtensionSeen);
    if (damaged) return HeaderRead::Damaged;
    if (header.Extension == HeaderExtension::Intact) tape.ExtensionSeen = true;
    if (NameNeedsDecoding(header.Name)) header.Name = stream.DecodeName(header.Name);
    // Only accepted records get this far, so markers and damaged headers are not counted.
    stream.CountRecord(static_cast<std::int64_t>(header.DataSize) + kFileHeaderSize);
    stream.ShowRecord(header.Name);
    stream.KeepResponsive(1);
    return HeaderRead::Record;
}

} // namespace

HeaderRead ReadNextHeader(TapeStream& stream, TapeHandle& handle, TFileHeader& header) {
    // Looked at before the read moves the position. A fill offset equal to the block size means
    // the header starts in the next block, so losing this one does not touch it.
    TapeState& tape = stream.tape;
    // A header that starts in a block lost to damage is lost with it.
    tape.BlockLost = tape.BufferLost && tape.StreamPosition.FillOffset < kTapeBlockSize;
    if (!ReadBlockStream(stream, handle, headerBuffer.data(), kFileHeaderSize))
        return HeaderRead::End;
    return TakeHeader(stream, header);
}

HeaderRead FindNextHeader(TapeStream& stream, TapeHandle& handle, TFileHeader& header) {
    TapeState& tape = stream.tape;
    tape.BlockLost = false;
    // On a set whose headers carry the extension only an intact one counts; the form of an
    // older header is a guess that data bytes could meet.
    const bool extensionOnly = tape.ExtensionSeen;
    // Stricter than TakeHeader, because stretches of file data are tested here too: an end marker
    // also needs zeros from byte 19 on, and an intact header with an empty name is passed over,
    // since TakeHeader would call it Damaged.
    const auto isHeader = [extensionOnly](const std::uint8_t* in) {
        if (IsEndMarkerHeader(in) && AllZero(in + kEndMarkerSize, in + kFileHeaderSize))
            return true;
        if (HasIntactExtension(in)) return in[0] > 0;
        return !extensionOnly && LooksLikeOlderHeader(in);
    };
    if (!FindInStream(stream, handle, kFileHeaderSize, isHeader, headerBuffer.data()))
        return HeaderRead::End;
    tape.BlockLost = false; // what was found lies in blocks that were read
    return TakeHeader(stream, header);
}

bool ReadRecordHeader(TapeStream& stream, TapeHandle& handle, TFileHeader& header,
                      bool* endMarker) {
    // Damaged and End both come out as false with `endMarker` false. A reader that wants to search
    // on after damage has to call ReadNextHeader itself.
    const HeaderRead read = ReadNextHeader(stream, handle, header);
    if (endMarker) *endMarker = read == HeaderRead::EndMarker;
    return read == HeaderRead::Record;
}

RecordState JudgeRecordData(const TFileHeader& header, std::uint32_t crc,
                            std::optional<std::uint32_t> catalogWord) {
    if (header.Extension != HeaderExtension::Intact) return RecordState::Unchecked;
    if (header.Flags & kHeaderDataCrc) {
        if (crc != header.DataCrc) return RecordState::Damaged;
        return header.Flags & kHeaderChanged ? RecordState::Changed : RecordState::Good;
    }
    // The catalog word holds the checksum and the changed mark in one: the CRC itself means Good,
    // its bitwise complement Changed. For a CRC of 0x0000000F the word of a changed file is
    // 0xFFFFFFF0.
    if ((header.Flags & kHeaderCatalogCrc) && catalogWord) {
        if (crc == *catalogWord) return RecordState::Good;
        if (crc == ~*catalogWord) return RecordState::Changed;
        return RecordState::Damaged;
    }
    return RecordState::Unchecked;
}

RecordState JudgeByNextHeader(const TFileHeader& next, std::uint32_t crc) {
    // `crc` must belong to the record directly in front of `next`; if a header between them was
    // lost, PreviousCrc describes other data.
    if (next.Extension != HeaderExtension::Intact || !(next.Flags & kHeaderPreviousCrc))
        return RecordState::Unchecked;
    if (crc != next.PreviousCrc) return RecordState::Damaged;
    return next.Flags & kHeaderPreviousChanged ? RecordState::Changed : RecordState::Good;
}

bool ReadRecordDataTo(TapeStream& stream, TapeHandle& handle, const TFileHeader& header,
                      const std::function<void(const std::uint8_t*, std::uint32_t)>& take) {
    const std::uint32_t n = header.DataSize;
    stream.KeepResponsive(1);
    // No checksum is computed on this path. LastDataCrc keeps the value of an earlier record, so a
    // skipped record must not be judged by it.
    if (!take) {
        // Data nobody takes is passed over, by positioning the drive where it can.
        if (n > 0 && !stream.Cancelled() && !SkipBlockStream(stream, handle, n)) {
            if (!stream.Cancelled()) stream.ReportTapeFailure(kTapeNoData);
            return false;
        }
        stream.KeepResponsive(1);
        return !stream.Cancelled();
    }
    const std::uint32_t pieces = PieceCount(n);
    bool complete = true;
    // A reference into TapeState: the checksum grows with the data and is still there after the
    // return. An empty record leaves it 0.
    std::uint32_t& crc = stream.tape.LastDataCrc;
    crc = 0;
    const auto checkAndTake = [&crc, &take](const std::uint8_t* data, std::uint32_t size) {
        crc = Crc32c(crc, data, size);
        take(data, size);
    };
    for (std::uint32_t i = 1; i <= pieces && !stream.Cancelled(); ++i) {
        const std::uint32_t size = PieceSize(n, i);
        if (!TakeBlockStream(stream, handle, size, checkAndTake)) {
            // Any other failure was reported already and stopped the run.
            if (!stream.Cancelled()) stream.ReportTapeFailure(kTapeNoData);
            complete = false;
            break;
        }
        stream.KeepResponsive(1);
    }
    stream.KeepResponsive(1);
    // A cancel between two pieces ends the loop with `complete` still true, hence the second test.
    return complete && !stream.Cancelled();
}

} // namespace reelkeep
