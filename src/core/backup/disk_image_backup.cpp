
#include "backup/disk_image_backup.h"

#include "backup/source_walk.h"
#include "common/crc32c.h"
#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "disk/disk_geometry.h"
#include "disk/disk_image.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "job/job_options.h"
#include "packing/soft_compression.h"
#include "restore/end_marker.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/overwrite_rules.h"
#include "tape/tape_change.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace reelkeep {
namespace {

void WriteImageEndMarker(Program& program) {
    ProgramState& s = program.state;
    const bool cancelled = s.CancelFlag;
    s.CancelFlag = false;
    TapeHandle handle = OpenTape(program);
    if (handle) WriteEndMarker(program, handle, program.tape.StreamPosition);
    CloseTape(program.clock, handle, 1);
    s.CancelFlag = cancelled || s.CancelFlag;
}

} // namespace

bool BackupDiskImage(Program& program, BackupSession& session, int number) {
    ProgramState& s = program.state;
    const std::string chunkPath = s.ProgramDir + kChunkFileName;
    const auto path = DiskPath(number);
    if (!path) {
        ShowErrorBox(program, "Harddisk " + std::to_string(number) + " does not exist.");
        return false;
    }
    const DiskSizeRead size = ReadDiskSize(*path);
    const TDiskGeometry geometry = size.size ? ImageGeometryOf(*size.size) : TDiskGeometry{};
    const auto layout = ChunkLayoutOf(geometry);
    if (!layout) {
        ShowErrorBox(program, size.error.empty() ? *path + ": the geometry gives no chunk size"
                                                 : size.error);
        return false;
    }
    // The disk opens before the tape is touched: a disk that cannot be read leaves it as it is.
    FileDescriptor disk(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (disk.get() < 0) {
        ShowErrorBox(program, DeviceFailure(*path, errno));
        return false;
    }
    if (!TapeOpens(program)) return false;
    if (program.job.Append && s.DescriptionValid) {
        // Appending would put the image behind a file set's catalog, where no restore finds it.
        ShowErrorBox(program, "A disk image is never appended to a tape set: untick \"Append\" "
                              "to write harddisk " +
                                  std::to_string(number) + " to this tape.");
        return false;
    }

    // Another set on the tape is given up only as a new file set's first tape would be.
    const auto replaced = ChooseTapeForNewSet(program);
    if (!replaced) return false;
    TTapeDescription description(s.TapeDescription);
    description.SetDescriptionText(kDiskTapeLabel);
    description.SetTapeNumber(1);
    description.SetSetDate(program.clock.Now());
    description.SetDiskGeometry(geometry);
    s.TapeDescription = description.bytes();
    if (!WriteTapeDescription(program, description)) return false;
    ReportOverwrittenTape(program, *replaced);
    WriteProtocolLine(program, "Harddisk " + std::to_string(number) + " (" + *path +
                                   "): " + std::to_string(layout->TotalSectors) + " sectors of " +
                                   std::to_string(layout->BytesPerSector) + " bytes in " +
                                   std::to_string(layout->Records()) + " chunks.");

    // The exclude list is for files: it must never drop a chunk of the image.
    struct KeepExcludeList {
        Program& program;
        std::vector<std::string> saved;
        ~KeepExcludeList() { program.job.ExcludeList = std::move(saved); }
    } keepExcludes{program, std::exchange(program.job.ExcludeList, {})};

    std::vector<std::uint8_t>& buffer = ChunkBuffer();
    std::uint64_t sectorsRead = 0;
    std::uint64_t chunk = 0;
    for (; chunk < layout->Records() && !s.CancelFlag; ++chunk) {
        const std::size_t bytes =
            std::size_t{layout->SectorsOfChunk(chunk)} * layout->BytesPerSector;
        std::string failure;
        if (const int error =
                ReadFully(disk.get(), buffer.data(), bytes, sectorsRead * layout->BytesPerSector);
            error != 0)
            failure = *path + ": " + SystemErrorText(error);
        else if (const int staged = StageChunk(chunkPath, buffer.data(), bytes); staged != 0)
            failure = chunkPath + ": " + SystemErrorText(staged);
        if (failure.empty()) {
            const std::int64_t notSaved = s.FilesNotSaved;
            const std::int64_t lost = session.RecordsLost;
            // Every chunk's header carries its checksum: the last one sent is followed by no
            // header. A plain chunk streams from its work file, so its checksum is taken here,
            // where it is in memory anyway; a packed one's is that of its zip.
            session.NextRunFile = BackupSession::RunFile{chunkPath, std::nullopt};
            if (!FileIsPackable(session.Softcompression, bytes))
                session.NextRunFile->crc = Crc32c(0, buffer.data(), bytes);
            SendPathToTape(program, session, chunkPath,
                           chunk == 0 ? SaveMode::NewTape : SaveMode::Further);
            session.NextRunFile.reset();
            // Chunks sent before that lost their end with a block the drive refused.
            for (std::int64_t k = 1; k <= session.RecordsLost - lost; ++k)
                sectorsRead -= layout->SectorsOfChunk(chunk - static_cast<std::uint64_t>(k));
            if (!session.StreamBegun || s.FilesNotSaved != notSaved)
                failure = "Chunk " + std::to_string(chunk + 1) + " could not be sent to tape.";
        }
        if (!failure.empty()) {
            WriteProtocolLine(program, failure);
            ShowErrorBox(program,
                         "Error: From Drive " + std::to_string(number) + " could not read!");
            break;
        }
        sectorsRead += layout->SectorsOfChunk(chunk);
        PumpMessages(program.host, 1);
    }
    disk.Close();

    // The image stores no catalog: the work file the first chunk opened goes.
    try {
        session.catalog.Close();
    } catch (const RunError&) {
    }
    RemoveWorkFile(s.CatalogPath);
    if (session.StreamBegun) WriteImageEndMarker(program);
    RemoveWorkFile(chunkPath);
    const bool complete = sectorsRead == layout->TotalSectors && !s.CancelFlag;
    if (!complete)
        WriteProtocolLine(program, "The image of harddisk " + std::to_string(number) +
                                       " on tape is incomplete: " + std::to_string(sectorsRead) +
                                       " of " + std::to_string(layout->TotalSectors) + " sectors.");
    return complete;
}

} // namespace reelkeep
