/*
 * Steps through a tape set's records one header at a time and keeps the state that links the
 * steps. The judging and lookup methods take the block-loss flag, data checksum and stream
 * position from the program's shared tape state, so they must run after a record's data is read
 * and before the next header moves the tape. Packed data passes through one buffer that is
 * unpacked in memory or written to the zip work file.
 */
#include "restore/record_reader.h"

#include "restore/run_frame.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
#include "tape/tape_state.h"

#include <cstdio>
#include <sys/stat.h>

namespace reelkeep {

std::string RefusedRecordLine(RecordState state, const std::string& name) {
    return (state == RecordState::Damaged ? "Damaged on tape: " : "Changed while saved: ") + name;
}

RecordReader::RecordReader(Program& program, const RecordEndList* listed)
    : program_(program), stream_(program),
      listing_(listed ? std::optional<CatalogListing>(*listed) : std::nullopt),
      pendingPath_(program.state.WorkDir + "pending record") {}

HeaderRead RecordReader::Next(TapeHandle& handle, TFileHeader& header) {
    const HeaderRead read = searching_ ? FindNextHeader(stream_, handle, header)
                                       : ReadNextHeader(stream_, handle, header);
    // Must come before searching_ is overwritten, as it needs the previous call's value. Two
    // damaged reads and then an intact one give true, false, false.
    stretchBegan_ = read == HeaderRead::Damaged && !searching_;
    searching_ = read == HeaderRead::Damaged;
    return read;
}

std::optional<std::size_t> RecordReader::Locate(const TFileHeader& header) {
    if (!listing_) return std::nullopt;
    return listing_->Locate(header.Name, program_.tape.StreamPosition.FillOffset);
}

std::optional<std::uint32_t> RecordReader::CatalogWord(const TFileHeader& header) {
    if (!listing_ || !(header.Flags & kHeaderCatalogCrc)) return std::nullopt;
    const auto index = Locate(header);
    if (!index) return std::nullopt;
    return listing_->records().EndOf(*index).Reserved;
}

RecordVerdict RecordReader::Judge(const TFileHeader& header,
                                  std::optional<std::uint32_t> word) const {
    RecordVerdict verdict;
    const TapeState& tape = program_.tape;
    // A lost block settles the verdict as damaged, whatever the checksums or the catalog word say.
    verdict.state =
        tape.BlockLost ? RecordState::Damaged : JudgeRecordData(header, tape.LastDataCrc, word);
    if (tape.BlockLost) verdict.lostBlock = tape.LastLostBlock;
    return verdict;
}

bool RecordReader::ChecksumStandsBehind(const TFileHeader& header) {
    return header.Extension == HeaderExtension::Intact && !(header.Flags & kHeaderDataCrc);
}

bool RecordReader::NamedLikeCatalog(const std::string& name) const {
    // Only the file part is compared, so a stored file of that name in another folder matches too.
    return FilePartOfName(name) == program_.state.CatalogFileName;
}

bool RecordReader::FitsMemory(const TFileHeader& header) const {
    // A DataSize equal to the limit still fits.
    return header.Packed && header.DataSize <= program_.state.MemoryUnpackLimit;
}

bool RecordReader::ReadZip(TapeHandle& handle, const TFileHeader& header) {
    return ReadRecordDataToMemory(stream_, handle, header, zipData_);
}

bool RecordReader::UnpackZip() {
    // An empty result means success. An empty passphrase is passed as null.
    return unpacker_
        .Unpack(zipData_.data(), zipData_.size(), entry_, program_.state.MemoryUnpackLimit,
                program_.state.TapePassphrase.empty() ? nullptr : &program_.state.TapePassphrase)
        .empty();
}

bool RecordReader::WriteZipWorkFile(const TFileHeader& header) {
    return WriteRecordDataFile(program_, header, program_.state.ZipPath, zipData_);
}

bool RecordReader::UnpacksToWorkCopy(const std::string& workCopy) {
    // Success is judged by the file's existence, so a leftover copy would pass for a fresh one.
    RemoveWorkFile(workCopy);
    UnpackWorkFile(program_, workCopy);
    struct stat st {};
    return ::stat(workCopy.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RecordReader::SetAside(const std::string& workCopy) {
    // On POSIX, rename replaces a file already waiting there and fails across file systems.
    return std::rename(workCopy.c_str(), pendingPath_.c_str()) == 0;
}

void RecordReader::DropSetAside() {
    RemoveWorkFile(pendingPath_);
}

} // namespace reelkeep
