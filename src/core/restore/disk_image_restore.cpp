
#include "restore/disk_image_restore.h"

#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "disk/disk_geometry.h"
#include "disk/disk_image.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "disk/disk_summary.h"
#include "restore/end_marker.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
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

// The operator's Yes before the disk is overwritten: the question names the device, which
// stays the same while disk numbers move, and No is what Enter and a missing operator give.
bool OperatorAgrees(Host& host, const DiskSummary& disk) {
    return host.MessageBox(OverwriteQuestion(disk), "Confirm", MessageKind::Confirmation,
                           Buttons::YesNoDefaultNo) == Answer::Yes;
}

// Disk `number` is still `path` and nothing uses it; else says why not.
bool TargetStillFree(Program& program, int number, const std::string& path) {
    if (DiskPath(number) != path) {
        ShowErrorBox(program, "Harddisk " + std::to_string(number) + " is no longer " + path +
                                  ": the disks changed while the question waited. Nothing "
                                  "was written.");
        return false;
    }
    if (const auto refusal = RestoreTargetRefusal(program, path)) {
        ShowErrorBox(program, *refusal);
        return false;
    }
    return true;
}

} // namespace

namespace {

// A disk the image on the inserted tape may be written to, checked before the question.
struct ImageTarget {
    std::string path;
    ChunkLayout layout;
    DiskSize size;
};

// Checks everything that can refuse the restore: the disk, the tape and their sizes. Nothing
// when it is refused (said in a box).
std::optional<ImageTarget> CheckImageTarget(Program& program, int number) {
    ProgramState& s = program.state;
    const auto path = DiskPath(number);
    if (!path) {
        ShowErrorBox(program, "Harddisk " + std::to_string(number) + " does not exist.");
        return std::nullopt;
    }
    if (const auto refusal = RestoreTargetRefusal(program, *path)) {
        ShowErrorBox(program, *refusal);
        return std::nullopt;
    }
    // The tape in the drive now, not the one the target was chosen for, decides. Its
    // description is block 0: reading it only moves the tape.
    const TTapeDescription description = ReadTapeDescription(program);
    s.TapeDescription = description.bytes();
    const auto layout = ChunkLayoutOf(description.DiskGeometry());
    if (description.DescriptionText() != kDiskTapeLabel || !layout) {
        ShowErrorBox(program, "The inserted tape holds no disk image.");
        return std::nullopt;
    }
    const DiskSizeRead target = ReadDiskSize(*path);
    if (!target.size) {
        ShowErrorBox(program, target.error);
        return std::nullopt;
    }
    // Sector counts as the image counts them, and bytes, so a disk with other sector sizes
    // never ends before the image does.
    const unsigned __int128 imageBytes =
        static_cast<unsigned __int128>(layout->TotalSectors) * layout->BytesPerSector;
    const unsigned __int128 targetBytes =
        static_cast<unsigned __int128>(target.size->Sectors) * target.size->BytesPerSector;
    if (target.size->Sectors < layout->TotalSectors || targetBytes < imageBytes) {
        const std::string text = "The selected Harddisk is to small to restore !";
        WriteProtocolLine(program, text);
        program.host.ShowMessage(text);
        s.CancelFlag = true;
        return std::nullopt;
    }
    return ImageTarget{*path, *layout, *target.size};
}

// What writing the image's chunks to the disk came to.
struct ImageWrite {
    std::uint64_t written = 0; // sectors
    int damagedChunks = 0;
    bool failed = false; // stopped by an error box
};

// Reads the image's chunks from the tape and writes each to its place on the disk.
ImageWrite WriteImageChunks(Program& program, TapeHandle& handle, int disk,
                            const ImageTarget& target, const std::string& chunkPath) {
    ProgramState& s = program.state;
    const ChunkLayout& layout = target.layout;
    std::vector<std::uint8_t>& buffer = ChunkBuffer();
    ImageWrite result;
    for (std::uint64_t chunk = 0; result.written < layout.TotalSectors; ++chunk) {
        PumpMessages(program.host, 1);
        if (s.CancelFlag) break;
        FileRecordInfo info;
        const std::string name = ReadFileRecord(program, handle, false, false, &info);
        if (name.empty()) break;
        program.host.SetValue(Shown::RestoredFiles, static_cast<double>(chunk + 1));
        program.host.SetValue(Shown::RestoreTapeMegabytes,
                              static_cast<double>(s.TapeBytes / kMebibyte));
        if (FilePartOfName(name) != kChunkFileName || !info.workFileWritten) {
            ShowErrorBox(program, "The record " + name + " is not a chunk of a disk image.");
            result.failed = true;
            break;
        }
        // A chunk whose checksum does not match is written all the same (the disk's old
        // sectors there are no better) and named; the run then does not end as done.
        if (JudgeRecordData(info.header, program.tape.LastDataCrc, std::nullopt) ==
            RecordState::Damaged) {
            WriteProtocolLine(
                program, "Damaged on tape: " + name + " (chunk " + std::to_string(chunk + 1) +
                             ", sectors " + std::to_string(result.written) + " to " +
                             std::to_string(result.written + layout.SectorsOfChunk(chunk) - 1) +
                             " of the image)");
            ++result.damagedChunks;
        }
        UnpackWorkFile(program, chunkPath);
        const std::size_t bytes = std::size_t{layout.SectorsOfChunk(chunk)} * layout.BytesPerSector;
        if (const std::string error = LoadChunk(chunkPath, buffer.data(), bytes); !error.empty()) {
            ShowErrorBox(program, error);
            result.failed = true;
            break;
        }
        s.RestoredBytes += static_cast<std::int64_t>(bytes);
        program.host.SetValue(Shown::RestoredMegabytes,
                              static_cast<double>(s.RestoredBytes / kMebibyte));
        PumpMessages(program.host, 1);
        if (const int error =
                WriteFully(disk, buffer.data(), bytes, result.written * layout.BytesPerSector);
            error != 0) {
            ShowErrorBox(program, DeviceFailure(target.path, error));
            result.failed = true;
            break;
        }
        result.written += layout.SectorsOfChunk(chunk);
        RemoveWorkFile(chunkPath);
    }
    return result;
}

// The kernel reads the restored disk's partition table again.
void RereadPartitionTable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::ioctl(fd, BLKRRPART);
    ::close(fd);
}

// Says how the restore ended; true when the whole image is on the disk undamaged.
bool ReportImageWrite(Program& program, int number, const ImageTarget& target,
                      const ImageWrite& result) {
    ProgramState& s = program.state;
    const std::uint64_t total = target.layout.TotalSectors;
    if (result.written < total) {
        if (s.CancelFlag)
            WriteProtocolLine(program, "Restore cancelled: " + std::to_string(result.written) +
                                           " of " + std::to_string(total) +
                                           " sectors were written to harddisk " +
                                           std::to_string(number) + ".");
        else
            ShowErrorBox(program,
                         "The image on tape is incomplete: " + std::to_string(result.written) +
                             " sectors were written to harddisk " + std::to_string(number) +
                             ", the image should have " + std::to_string(total) + " sectors.");
        s.CancelFlag = true;
        return false;
    }
    WriteProtocolLine(program, std::to_string(result.written) + " sectors written to harddisk " +
                                   std::to_string(number) + ".");
    if (result.damagedChunks > 0) {
        ShowErrorBox(program, "The image on tape is damaged in " +
                                  std::to_string(result.damagedChunks) +
                                  " chunk(s); their sectors on harddisk " + std::to_string(number) +
                                  " hold what was read (the protocol names them).");
        return false;
    }
    return true;
}

} // namespace

bool RestoreDiskImage(Program& program, int number) {
    ProgramStream stream(program);
    ProgramState& s = program.state;
    const std::string chunkPath = s.WorkCopyDir + kChunkFileName;
    struct Cleanup {
        Program& program;
        std::string chunk;
        ~Cleanup() {
            RemoveWorkFile(program.state.CatalogPath);
            RemoveWorkFile(program.state.ZipPath);
            RemoveWorkFile(chunk);
        }
    } cleanup{program, chunkPath};

    // Everything that can refuse the restore is checked before the question.
    const auto target = CheckImageTarget(program, number);
    if (!target) return false;
    if (!OperatorAgrees(program.host, SummariseDisk(number, target->path, target->size)))
        return false;
    // A mount can appear while the question waits.
    if (!TargetStillFree(program, number, target->path)) return false;

    SetTapeBlockSize(program);
    s.RestoredBytes = 0;
    s.TapeBytes = 0;
    program.host.SetValue(Shown::RestoredFiles, 0);
    program.host.SetValue(Shown::RestoreTapeMegabytes, 0);
    if (!RewindTape(program)) return false;
    TapeHandle handle = BeginReadFromStart(stream);
    if (!handle) return false;
    FileDescriptor disk(::open(target->path.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC));
    if (disk.get() < 0) {
        ShowErrorBox(program, DeviceFailure(target->path, errno));
        CloseTape(program.clock, handle, 1);
        return false;
    }
    WriteProtocolLine(
        program, "Restoring the image of " + std::to_string(target->layout.TotalSectors) +
                     " sectors to harddisk " + std::to_string(number) + " (" + target->path + ").");

    ImageWrite result = WriteImageChunks(program, handle, disk.get(), *target, chunkPath);
    // The data is on the disk before the run says so; then the kernel learns the new table.
    if (!result.failed && ::fsync(disk.get()) != 0) {
        ShowErrorBox(program, DeviceFailure(target->path, errno));
        result.failed = true;
    }
    if (const int error = disk.Close(); error != 0 && !result.failed) {
        ShowErrorBox(program, DeviceFailure(target->path, error));
        result.failed = true;
    }
    CloseTape(program.clock, handle, 1);
    RereadPartitionTable(target->path);
    return !result.failed && ReportImageWrite(program, number, *target, result);
}

} // namespace reelkeep
