/*
 * Writes the catalog work file of a backup, reads such files back, and finds where the catalog
 * stands on tape. CatalogWriter collects fixed 272-byte records in a buffer and keeps two figures
 * in step with the file: written_ for its whole records and crc_ for its bytes. CreateEmpty or
 * OpenForAppend must come before the first record. On the tape side LocateCatalog goes from tape
 * to tape until FindCatalogOnInsertedTape, with FindEndMarker, gets a usable position out of a
 * last block.
 */
#include "restore/catalog_file.h"

#include "common/crc32c.h"
#include "common/errors.h"
#include "common/file_crc.h"
#include "common/full_io.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/autoloader.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_change.h"
#include "tape/tape_commands.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// One length byte and up to 255 name bytes fill bytes 0 to 255; the position takes the 16 bytes
// left of the 272.
constexpr std::size_t kPositionOffset = 256;
// Where the name of an end marker may begin at the latest: its fill offset and block end the
// block.
constexpr std::size_t kLastMarkerStart = kTapeBlockSize - (kEndMarkerSize - 1);

[[noreturn]] void ThrowCatalogError(const std::string& what, const std::string& path) {
    throw RunError(what + " " + path + ": " + SystemErrorText(errno));
}

// Takes the error number as an argument, since WriteBuffered and Crc32cOfFile return theirs and
// errno may have changed by the time of the throw.
[[noreturn]] void ThrowCatalogWriteError(const std::string& what, const std::string& path,
                                         int error) {
    throw RunError(what + " " + path + ": " + SystemErrorText(error));
}

// 240 records a batch.
constexpr std::size_t kBatchBytes = 240 * kCatalogRecordSize;

} // namespace

void TCatalogRecord::Store(std::uint8_t* out) const {
    // The first 256 bytes are those of the file's header: name length, name, zeros.
    std::array<std::uint8_t, kFileHeaderSize> header;
    TFileHeader h;
    h.Name = Name;
    h.Store(header.data());
    std::memcpy(out, header.data(), kPositionOffset);
    Position.Store(out + kPositionOffset);
}

TCatalogRecord TCatalogRecord::Load(const std::uint8_t* in) {
    TCatalogRecord r;
    // The length byte is at most 255, so the name ends before the position at byte 256 whatever
    // the record holds.
    r.Name.assign(reinterpret_cast<const char*>(in + 1), in[0]);
    r.Position = TTapePosition::Load(in + kPositionOffset);
    return r;
}

// An exception leaving a destructor would end the process, so a failed last write is swallowed
// here. Code that must know whether the catalog is complete has to call Close itself.
CatalogWriter::~CatalogWriter() {
    try {
        Close();
    } catch (const RunError&) {
    }
}

void CatalogWriter::Open(int flags, const char* what) {
    const std::string& path = program_.state.CatalogPath;
    // Readable too: the checksum of what stands in it is taken from the file when needed.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | flags, 0666);
    if (fd_ < 0) ThrowCatalogWriteError(what, path, errno);
    buffer_.clear();
    buffer_.reserve(kBatchBytes);
    written_ = 0;
    crc_ = 0;
}

void CatalogWriter::CreateEmpty() {
    Close();
    Open(O_TRUNC, "Cannot create the catalog");
}

void CatalogWriter::OpenForAppend() {
    Close();
    const std::string& path = program_.state.CatalogPath;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        ThrowCatalogWriteError("Cannot open the catalog", path, errno);
    // Integer division rounds down to whole records: a file of 916 bytes gives 3 records, so it is
    // cut to 816 bytes and new records start on a record boundary.
    const off_t whole = st.st_size / kCatalogRecordSize * kCatalogRecordSize;
    if (whole != st.st_size && ::truncate(path.c_str(), whole) != 0)
        ThrowCatalogWriteError("Cannot open the catalog", path, errno);
    // Open resets crc_ and written_ to zero, so both are set from the old content only after it.
    Open(O_APPEND, "Cannot open the catalog");
    if (const int error = Crc32cOfFile(fd_, static_cast<std::uint64_t>(whole), crc_); error != 0)
        ThrowCatalogWriteError("Cannot read the catalog", path, error);
    written_ = static_cast<std::uint64_t>(whole) / kCatalogRecordSize;
}

void CatalogWriter::WriteCatalogRecord(const TFileHeader& header, std::uint32_t checksumWord) {
    if (header.Name == program_.state.CatalogPath) return;
    if (fd_ < 0) throw RunError("The catalog is not open");
    TCatalogRecord record;
    record.Name = CutTapeName(header.Name);
    record.Position = program_.tape.StreamPosition;
    record.Position.Reserved = checksumWord;
    const std::size_t at = buffer_.size();
    buffer_.resize(at + kCatalogRecordSize);
    record.Store(buffer_.data() + at);
    // The record already stands in the buffer and is counted, so its index is one less than the
    // count.
    if (OnRecord) OnRecord(RecordCount() - 1, record);
    if (buffer_.size() < kBatchBytes) return;
    // WriteBuffered empties the buffer on failure too, so written_ is then the index of the first
    // lost record.
    if (const int error = WriteBuffered(); error != 0) {
        if (OnDrop) OnDrop(written_); // the buffered records are lost with the write
        ThrowCatalogWriteError("Cannot write the catalog", program_.state.CatalogPath, error);
    }
}

// Records below written_ are in the file, the others in the buffer. With 480 written and 30
// buffered, index 500 keeps 20 buffered records and leaves the file alone; index 100 empties the
// buffer and cuts the file to 27200 bytes. An index at or past the count does nothing, and OnDrop
// is not called.
void CatalogWriter::DropRecordsFrom(std::uint64_t index) {
    if (index >= RecordCount()) return;
    if (OnDrop) OnDrop(index);
    if (index >= written_) {
        buffer_.resize((index - written_) * kCatalogRecordSize);
        return;
    }
    buffer_.clear();
    const std::string& path = program_.state.CatalogPath;
    const auto keep = static_cast<off_t>(index * kCatalogRecordSize);
    // Closed (the catalog's own record failed): the file is cut by its name.
    const int fd = fd_ >= 0 ? fd_ : ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    int error = fd < 0 || ::ftruncate(fd, keep) != 0 ? errno : 0;
    written_ = index;
    // The checksum of a shorter file cannot be worked back from crc_, so the bytes that stay are
    // read again.
    if (error == 0) error = Crc32cOfFile(fd, static_cast<std::uint64_t>(keep), crc_);
    if (fd >= 0 && fd != fd_) ::close(fd);
    if (error != 0) ThrowCatalogWriteError("Cannot write the catalog", path, error);
}

// Carries the file's checksum on over the buffered bytes without changing crc_, so it can be asked
// for at any time between two records.
std::uint32_t CatalogWriter::DataCrc() const {
    return Crc32c(crc_, buffer_.data(), buffer_.size());
}

// Moves crc_ and written_ on only when the whole buffer was written. The buffer is emptied either
// way, so a later Close does not write the same records a second time.
int CatalogWriter::WriteBuffered() {
    const int error = WriteAll(fd_, buffer_.data(), buffer_.size());
    if (error == 0) {
        crc_ = Crc32c(crc_, buffer_.data(), buffer_.size());
        written_ += buffer_.size() / kCatalogRecordSize;
    }
    buffer_.clear();
    return error;
}

void CatalogWriter::Close() {
    if (fd_ < 0) return;
    int error = WriteBuffered();
    if (::close(fd_) != 0 && error == 0) error = errno;
    // Reset before the throw, so that another Close, the destructor's for instance, returns at
    // once and does not close the descriptor twice.
    fd_ = -1;
    if (error != 0)
        ThrowCatalogWriteError("Cannot write the catalog", program_.state.CatalogPath, error);
}

// Reads one record at a time into a fixed array. The loop ends at the first short read, so a
// partial record at the end is neither visited nor counted. An exception from `visit` or `expect`
// closes the file and goes on to the caller.
std::size_t ForEachCatalogRecord(const std::string& path,
                                 const std::function<void(const TCatalogRecord&)>& visit,
                                 const std::function<void(std::size_t)>& expect) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) ThrowCatalogError("Cannot open the catalog", path);
    std::size_t count = 0;
    std::array<std::uint8_t, kCatalogRecordSize> bytes;
    try {
        struct stat st {};
        if (expect && ::fstat(::fileno(file), &st) == 0)
            expect(static_cast<std::size_t>(st.st_size) / kCatalogRecordSize);
        while (std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size()) {
            visit(TCatalogRecord::Load(bytes.data()));
            ++count;
        }
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // A short read means either end of file or an error; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw RunError("Cannot read the catalog " + path);
    return count;
}

std::vector<TCatalogRecord> ReadCatalogRecords(const std::string& path) {
    std::vector<TCatalogRecord> records;
    ForEachCatalogRecord(path, [&records](const TCatalogRecord& r) { records.push_back(r); });
    return records;
}

// Tries every byte offset, since the marker follows the data wherever that ends. Each valid hit
// replaces the one before, so the last one wins over file data earlier in the block that looks
// like a marker.
std::optional<TTapePosition> FindEndMarker(const std::uint8_t* block) {
    std::optional<TTapePosition> found;
    for (std::size_t at = 0; at <= kLastMarkerStart; ++at) {
        if (block[at] != kEndMarkerName[0] ||
            std::memcmp(block + at, kEndMarkerName, kEndMarkerNameSize) != 0)
            continue;
        TTapePosition p;
        p.FillOffset = LoadU32(block + at + kEndMarkerNameSize);
        p.BlockNumber = LoadI64(block + at + kEndMarkerNameSize + 4);
        // A fill offset beyond the block or a negative block number is no position the stream
        // can hold (data bytes that happen to read "XENDEX"); reading from it would run past
        // the block buffer.
        if (p.FillOffset > kTapeBlockSize || p.BlockNumber < 0) continue;
        found = p;
    }
    return found;
}

std::optional<TTapePosition> FindCatalogOnInsertedTape(Program& program) {
    program.host.SetText(Shown::StatusLine, "Move Tape to End of Data");
    TapeHandle handle = OpenTape(program);
    if (!handle) return std::nullopt;
    handle->SpaceToEndOfData();
    const std::int64_t end = GetTapeBlock(program.host, program.tape, handle.get());
    std::optional<TTapePosition> marker;
    TapeBlockBuffer& block = program.tape.ScratchBlock;
    // The position at end of data is the number of the block after the last, so with 500 blocks on
    // tape block 499 is read. An empty tape gives 0 and has no block to read.
    if (end > 0 && handle->SeekBlock(program.tape.BlockPositionMethod, end - 1) == kTapeOk &&
        handle->ReadBlock(block.data()) == kTapeOk)
        marker = FindEndMarker(block.data());
    CloseTape(program.clock, handle, 1);
    // A marker with position zero ends a tape that the set continues on the next one.
    if (marker && (marker->FillOffset != 0 || marker->BlockNumber != 0)) return marker;
    return std::nullopt;
}

std::optional<TTapePosition> LocateCatalog(Program& program) {
    std::optional<TTapePosition> marker;
    TapeRequest request;
    request.prompt = "Catalog not on this Tape! Please insert the last Tape of your Tapeset and "
                     "press then ok!";
    request.lookFirst = true;
    request.load = [&program] {
        const double setDate = TTapeDescription(program.state.TapeDescription).SetDate();
        return LoadLastTapeOfSet(program, setDate) ? TapeStep::Done : TapeStep::Again;
    };
    request.clear = [&program] { EjectTape(program, false); };
    bool changed = false;
    // The first look uses the tape description already loaded; from the second on another tape may
    // be in the drive, so its description is read before the marker is looked for.
    request.judge = [&] {
        if (changed) program.state.TapeDescription = ReadTapeDescription(program).bytes();
        changed = true;
        // Opened once just to test the drive: FindCatalogOnInsertedTape returns nothing both for a
        // drive that does not open and for a tape without the catalog, and only the second is
        // worth another tape.
        if (!TapeHandle(OpenTape(program))) return TapeStep::Stop;
        marker = FindCatalogOnInsertedTape(program);
        return marker ? TapeStep::Done : TapeStep::Again;
    };
    const TapeRequestEnd end = RequestTape(program, request);
    if (end != TapeRequestEnd::NotFound) return marker;
    // One more change closes the round: the drive holds the tape it held before.
    if (TapeRequestLimit(program.state, program.tape) > 1) {
        EjectTape(program, false);
        ReadDriveParameters(program);
        program.state.TapeDescription = ReadTapeDescription(program).bytes();
    }
    // Ends the whole load as a cancel does, so LoadRestoreTree notes it in the protocol and does
    // not go on to read the set record by record.
    program.state.CancelFlag = true;
    const std::string text = "No tape with the catalog of the tape set was found in the drive.";
    WriteProtocolLine(program, text);
    program.host.MessageBox(text, "Error", MessageKind::Error, Buttons::Ok);
    return std::nullopt;
}

} // namespace reelkeep
