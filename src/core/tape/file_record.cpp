#include "tape/file_record.h"

#include "common/byte_units.h"
#include "common/crc32c.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "common/file_write_behind.h"
#include "common/full_io.h"
#include "common/holdable_name.h"
#include "common/name_code_page.h"
#include "packing/soft_compression.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/tape_position.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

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
    static const std::uint8_t zeros[4] = {};
    std::uint32_t crc = Crc32c(0, in, kHeaderCrcOffset);
    crc = Crc32c(crc, zeros, 4);
    return Crc32c(crc, in + kHeaderCrcOffset + 4, kFileHeaderSize - kHeaderCrcOffset - 4);
}

bool HasTag(const std::uint8_t* in) {
    return in[kTagOffset] == kTag[0] && in[kTagOffset + 1] == kTag[1] &&
           in[kVersionOffset] == kExtensionVersion;
}

// The reader's header buffer is reused for every record.
std::array<std::uint8_t, kFileHeaderSize> headerBuffer;

// The error box of a work copy that cannot be written says which file and why.
void ShowWorkCopyError(Program& program, const std::string& path, int error) {
    ShowErrorBox(program, "Cannot write the work copy " + path + ": " + SystemErrorText(error));
}

// Sets the file's date; a date outside what a file system holds (a hostile or broken header)
// is clamped to the nearest one and reported.
void SetFileDate(Program& program, const std::string& name, int fd, double date) {
    if (!(date >= kFirstFileDate && date <= kLastFileDate)) {
        const double clamped =
            std::isnan(date) || date < kFirstFileDate ? kFirstFileDate : kLastFileDate;
        WriteProtocolLine(program, "Date out of range: " + name + " (stored as " +
                                       std::to_string(date) + "); it gets " +
                                       FormatDateTime(clamped) + ".");
        date = clamped;
    }
    const std::time_t seconds = UnixTimeOf(date);
    // The fraction of a second that the local-time conversion rounds away.
    const double whole = DateTimeFromUnix(std::chrono::system_clock::from_time_t(seconds));
    long nanos = std::lround((date - whole) * 86400.0 * 1e9);
    nanos = std::clamp(nanos, 0L, 999999999L);
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ::futimens(fd, times);
}

} // namespace

void TFileHeader::Store(std::uint8_t* out) const {
    std::memset(out, 0, kFileHeaderSize);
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
    StoreU32(out + kHeaderCrcOffset, HeaderCrc(out));
}

bool HasIntactExtension(const std::uint8_t* in) {
    return HasTag(in) && LoadU32(in + kHeaderCrcOffset) == HeaderCrc(in);
}

TFileHeader TFileHeader::Load(const std::uint8_t* in) {
    TFileHeader h;
    h.Name.assign(reinterpret_cast<const char*>(in + kNameOffset), in[0]);
    h.DataSize = LoadU32(in + kSizeOffset);
    h.FileDate = LoadDouble(in + kDateOffset);
    h.Packed = in[kPackedOffset] == 1;
    if (HasTag(in)) {
        h.Extension = HasIntactExtension(in) ? HeaderExtension::Intact : HeaderExtension::Damaged;
        h.Flags = in[kFlagsOffset];
        h.DataCrc = LoadU32(in + kDataCrcOffset);
        h.PreviousCrc = LoadU32(in + kPreviousCrcOffset);
    }
    return h;
}

std::string CutTapeName(const std::string& name) {
    if (name.size() <= kMaxTapeName) return name;
    std::size_t cut = kMaxTapeName;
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
    return dataSize == 0 ? 0 : dataSize / kTapeBlockSize + 1;
}

std::uint32_t PieceSize(std::uint32_t dataSize, std::uint32_t piece) {
    return piece < PieceCount(dataSize) ? kTapeBlockSize : dataSize - (piece - 1) * kTapeBlockSize;
}

void WriteFileHeader(Program& program, TapeHandle& handle, const TFileHeader& header) {
    std::array<std::uint8_t, kFileHeaderSize> bytes;
    header.Store(bytes.data());
    program.state.TapeBytes += static_cast<std::int64_t>(header.DataSize) + kFileHeaderSize;
    WriteBlockStream(program, handle, bytes.data(), kFileHeaderSize);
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
    for (std::size_t i = 1; i <= length; ++i)
        if (in[i] < 0x20 || in[i] == 0x7F) return false;
    if (!AllZero(in + 1 + length, in + kSizeOffset) || !AllZero(in + 276, in + kDateOffset) ||
        in[kPackedOffset] > 1 || !AllZero(in + kPackedOffset + 1, in + kFileHeaderSize))
        return false;
    const double date = LoadDouble(in + kDateOffset);
    return date > 1.0 && date < 2958466.0;
}

// Takes the header in headerBuffer as it was read from the stream.
HeaderRead TakeHeader(Program& program, TFileHeader& header) {
    TapeState& tape = program.tape;
    PumpMessages(program.host, 10);
    header = TFileHeader::Load(headerBuffer.data());
    tape.LastRecordPacked = header.Packed;
    if (!tape.BlockLost && IsEndMarkerHeader(headerBuffer.data())) return HeaderRead::EndMarker;
    if (program.state.CancelFlag) return HeaderRead::End;
    const bool damaged = tape.BlockLost || header.Name.empty() ||
                         header.Extension == HeaderExtension::Damaged ||
                         (header.Extension == HeaderExtension::Absent && tape.ExtensionSeen);
    if (damaged) return HeaderRead::Damaged;
    if (header.Extension == HeaderExtension::Intact) tape.ExtensionSeen = true;
    if (NameNeedsDecoding(header.Name))
        header.Name = NameFromTape(header.Name, program.state.NameCodePage);
    program.state.TapeBytes += static_cast<std::int64_t>(header.DataSize) + kFileHeaderSize;
    program.host.SetText(Shown::StatusLine, header.Name);
    PumpMessages(program.host, 1);
    return HeaderRead::Record;
}

} // namespace

HeaderRead ReadNextHeader(Program& program, TapeHandle& handle, TFileHeader& header) {
    // A header that starts in a block lost to damage is lost with it.
    program.tape.BlockLost =
        program.tape.BufferLost && program.tape.StreamPosition.FillOffset < kTapeBlockSize;
    if (!ReadBlockStream(program, handle, headerBuffer.data(), kFileHeaderSize))
        return HeaderRead::End;
    return TakeHeader(program, header);
}

HeaderRead FindNextHeader(Program& program, TapeHandle& handle, TFileHeader& header) {
    TapeState& tape = program.tape;
    tape.BlockLost = false;
    // On a set whose headers carry the extension only an intact one counts; the form of an
    // older header is a guess that data bytes could meet.
    const bool extensionOnly = tape.ExtensionSeen;
    const auto isHeader = [extensionOnly](const std::uint8_t* in) {
        if (IsEndMarkerHeader(in) && AllZero(in + kEndMarkerSize, in + kFileHeaderSize))
            return true;
        if (HasIntactExtension(in)) return in[0] > 0;
        return !extensionOnly && LooksLikeOlderHeader(in);
    };
    if (!FindInStream(program, handle, kFileHeaderSize, isHeader, headerBuffer.data()))
        return HeaderRead::End;
    tape.BlockLost = false; // what was found lies in blocks that were read
    return TakeHeader(program, header);
}

bool ReadRecordHeader(Program& program, TapeHandle& handle, TFileHeader& header, bool* endMarker) {
    const HeaderRead read = ReadNextHeader(program, handle, header);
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
    if ((header.Flags & kHeaderCatalogCrc) && catalogWord) {
        if (crc == *catalogWord) return RecordState::Good;
        if (crc == ~*catalogWord) return RecordState::Changed;
        return RecordState::Damaged;
    }
    return RecordState::Unchecked;
}

RecordState JudgeByNextHeader(const TFileHeader& next, std::uint32_t crc) {
    if (next.Extension != HeaderExtension::Intact || !(next.Flags & kHeaderPreviousCrc))
        return RecordState::Unchecked;
    if (crc != next.PreviousCrc) return RecordState::Damaged;
    return next.Flags & kHeaderPreviousChanged ? RecordState::Changed : RecordState::Good;
}

bool ReadRecordDataTo(Program& program, TapeHandle& handle, const TFileHeader& header,
                      const std::function<void(const std::uint8_t*, std::uint32_t)>& take) {
    ProgramState& state = program.state;
    const std::uint32_t n = header.DataSize;
    PumpMessages(program.host, 1);
    if (!take) {
        // Data nobody takes is passed over, by positioning the drive where it can.
        if (n > 0 && !state.CancelFlag && !SkipBlockStream(program, handle, n)) {
            if (!state.CancelFlag) ShowTapeErrorBox(program, kTapeNoData);
            return false;
        }
        PumpMessages(program.host, 1);
        return !state.CancelFlag;
    }
    const std::uint32_t pieces = PieceCount(n);
    bool complete = true;
    std::uint32_t& crc = program.tape.LastDataCrc;
    crc = 0;
    const auto checkAndTake = [&crc, &take](const std::uint8_t* data, std::uint32_t size) {
        crc = Crc32c(crc, data, size);
        take(data, size);
    };
    for (std::uint32_t i = 1; i <= pieces && !state.CancelFlag; ++i) {
        const std::uint32_t size = PieceSize(n, i);
        if (!TakeBlockStream(program, handle, size, checkAndTake)) {
            // Any other failure has shown its own box and set CancelFlag already.
            if (!state.CancelFlag) ShowTapeErrorBox(program, kTapeNoData);
            complete = false;
            break;
        }
        PumpMessages(program.host, 1);
    }
    PumpMessages(program.host, 1);
    return complete && !state.CancelFlag;
}

namespace {

// Opens `path` for a record's data (-1 for an empty path or a failure, which is shown).
int OpenRecordWorkFile(Program& program, const TFileHeader& header, const std::string& path) {
    if (path.empty()) return -1;
    if (header.Packed) {
        std::remove(path.c_str());
        PumpMessages(program.host, 1);
    }
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) ShowWorkCopyError(program, path, errno);
    return fd;
}

// Records from this size on are written to disk by a thread of their own.
constexpr std::uint32_t kWriteBehindBytes = kMebibyte;

// Shows a failed write (`error` not 0) once and ends the writing.
void StopWritingOn(Program& program, const std::string& path, int error, bool& writing) {
    if (error == 0 || !writing) return;
    ShowWorkCopyError(program, path, error);
    writing = false;
}

// Writes a piece of a record's data to `fd` while `writing`; a failure is shown once and
// ends the writing.
void WritePiece(Program& program, int fd, const std::string& path, const std::uint8_t* data,
                std::size_t size, bool& writing) {
    if (writing) StopWritingOn(program, path, WriteAll(fd, data, size), writing);
}

// Gives the file the record's date and closes it; false when it was not written whole.
bool CloseRecordFile(Program& program, const TFileHeader& header, int fd, const std::string& path,
                     bool writing) {
    SetFileDate(program, header.Name, fd, header.FileDate);
    if (::close(fd) != 0 && writing) {
        ShowWorkCopyError(program, path, errno);
        writing = false;
    }
    return writing;
}

} // namespace

bool ReadRecordDataToMemory(Program& program, TapeHandle& handle, const TFileHeader& header,
                            ByteBuffer& data) {
    data.clear();
    data.reserve(header.DataSize);
    return ReadRecordDataTo(program, handle, header,
                            [&data](const std::uint8_t* piece, std::uint32_t size) {
                                data.insert(data.end(), piece, piece + size);
                            });
}

bool WriteRecordDataFile(Program& program, const TFileHeader& header, const std::string& path,
                         const ByteBuffer& data) {
    const int fd = OpenRecordWorkFile(program, header, path);
    if (fd < 0) return false;
    bool writing = true;
    WritePiece(program, fd, path, data.data(), data.size(), writing);
    return CloseRecordFile(program, header, fd, path, writing);
}

bool ReadRecordData(Program& program, TapeHandle& handle, const TFileHeader& header,
                    const std::string& path) {
    const int fd = OpenRecordWorkFile(program, header, path);
    if (fd < 0) {
        ReadRecordDataTo(program, handle, header, nullptr);
        return false;
    }
    return ReadRecordDataToFile(program, handle, header, fd, path);
}

bool ReadRecordDataToFile(Program& program, TapeHandle& handle, const TFileHeader& header, int fd,
                          const std::string& path) {
    bool writing = true;
    // A large file is written by a thread of its own while the next blocks are read.
    std::optional<FileWriteBehind> behind;
    if (header.DataSize >= kWriteBehindBytes) behind.emplace(fd);
    const bool complete = ReadRecordDataTo(
        program, handle, header, [&](const std::uint8_t* data, std::uint32_t size) {
            if (!behind)
                WritePiece(program, fd, path, data, size, writing);
            else if (writing)
                StopWritingOn(program, path, behind->Write(data, size), writing);
        });
    if (behind) {
        StopWritingOn(program, path, behind->Finish(), writing);
        behind.reset(); // the writer is done before the file closes
    }
    return CloseRecordFile(program, header, fd, path, writing) && complete;
}

std::string WorkCopyPathOf(const ProgramState& state, const std::string& name) {
    const std::string leaf = HoldableFileName(FilePartOfName(name));
    if (leaf.empty() || leaf.find('\0') != std::string::npos) return {};
    return state.WorkCopyDir + leaf;
}

std::string WorkPathOfRecord(ProgramState& state, const TFileHeader& header) {
    const std::string workCopy = WorkCopyPathOf(state, header.Name);
    return header.Packed && !workCopy.empty() ? state.ZipPath : workCopy;
}

bool ReadRecordIntoWorkCopy(Program& program, TapeHandle& handle, const TFileHeader& header,
                            bool unpack) {
    const std::string path = WorkPathOfRecord(program.state, header);
    if (path.empty())
        WriteProtocolLine(program, "Skipped: " + header.Name + " (no usable file name on tape)");
    const bool written = ReadRecordData(program, handle, header, path);
    if (unpack && written) UnpackWorkFile(program, WorkCopyPathOf(program.state, header.Name));
    return written;
}

std::string ReadFileRecord(Program& program, TapeHandle& handle, bool skipData, bool unpack,
                           FileRecordInfo* info) {
    ProgramState& state = program.state;
    FileRecordInfo local;
    FileRecordInfo& result = info ? *info : local;
    result = FileRecordInfo{};

    std::string name;
    if (ReadRecordHeader(program, handle, result.header, &result.endMarker)) {
        name = result.header.Name;
        if (skipData)
            ReadRecordDataTo(program, handle, result.header, nullptr);
        else
            result.workFileWritten = ReadRecordIntoWorkCopy(program, handle, result.header, unpack);
    }

    PumpMessages(program.host, 1);
    if (state.CancelFlag) name.clear();
    return name;
}

void UnpackWorkFile(Program& program, const std::string& path) {
    if (!program.tape.LastRecordPacked) return;
    ExtractZipWorkFile(program.host, program.state, path);
    PumpMessages(program.host, 1);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
}

} // namespace reelkeep
