#include "disk/disk_image.h"

#include "backup/source_walk.h"
#include "common/errors.h"
#include "disk/disk_geometry.h"
#include "disk/disk_io.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "restore/end_marker.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"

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

// Closes a descriptor at the end of a scope.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; gives the errno of a failed close (a write the disk did not take), else 0.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

  private:
    int fd_;
};

// One chunk buffer for the program's lifetime, used by both directions.
std::vector<std::uint8_t>& ChunkBuffer() {
    static std::vector<std::uint8_t> buffer(kChunkBytes);
    return buffer;
}

std::string DeviceFailure(const std::string& path, int error) {
    std::string text = path + ": " + SystemErrorText(error);
    if (error == EACCES || error == EPERM)
        text += " (a whole disk needs root or membership of the disk group)";
    if (error == EBUSY) text += " (the disk is in use: a mounted file system or another program)";
    return text;
}

// Writes the chunk into the work file; gives 0 or the errno.
int StageChunk(const std::string& path, const std::uint8_t* data, std::size_t size) {
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (file.get() < 0) return errno;
    if (const int error = WriteFully(file.get(), data, size, 0); error != 0) return error;
    return file.Close();
}

// Reads the chunk work file, which must hold exactly `size` bytes.
std::string LoadChunk(const std::string& path, std::uint8_t* data, std::size_t size) {
    Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return path + ": " + SystemErrorText(errno);
    if (static_cast<std::uint64_t>(st.st_size) != size)
        return "The chunk " + path + " holds " + std::to_string(st.st_size) +
               " bytes where the image needs " + std::to_string(size) + ".";
    if (const int error = ReadFully(file.get(), data, size, 0); error != 0)
        return path + ": " + SystemErrorText(error);
    return {};
}

// Probes the drive as a run does before it writes; false when it did not open.
bool TapeOpens(Program& program) {
    TapeHandle probe = OpenTape(program);
    const bool opened = probe != nullptr;
    CloseTape(program, probe, 1);
    return opened;
}

void WriteImageEndMarker(Program& program) {
    ProgramState& s = program.state;
    const bool cancelled = s.CancelFlag;
    s.CancelFlag = false;
    TapeHandle handle = OpenTape(program);
    if (handle) WriteEndMarker(program, handle, program.tape.StreamPosition);
    CloseTape(program, handle, 1);
    s.CancelFlag = cancelled || s.CancelFlag;
}

} // namespace

std::string OverwriteQuestion(int number) {
    return "Attention : Do you will lost all old Datas on Harddisk " + std::to_string(number) +
           " during Restore ! Continue?";
}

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
    Descriptor disk(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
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

    TTapeDescription description(s.TapeDescription);
    description.SetDescriptionText(kDiskTapeLabel);
    description.SetTapeNumber(1);
    description.SetSetDate(program.clock.Now());
    description.SetDiskGeometry(geometry);
    s.TapeDescription = description.bytes();
    if (!WriteTapeDescription(program, description)) return false;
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
            const std::int64_t skipped = session.Skipped;
            SAVE_FILES_TO_TAPE(program, session, chunkPath,
                               chunk == 0 ? SaveMode::NewTape : SaveMode::Further);
            if (!session.StreamBegun || session.Skipped != skipped)
                failure = "Chunk " + std::to_string(chunk + 1) + " could not be sent to tape.";
        }
        if (!failure.empty()) {
            WriteProtocolLine(program, failure);
            ShowErrorBox(program,
                         "Error: From Drive " + std::to_string(number) + " could not read!");
            break;
        }
        sectorsRead += layout->SectorsOfChunk(chunk);
        PumpMessages(program, 1);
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

bool RestoreDiskImage(Program& program, int number) {
    ProgramState& s = program.state;
    if (!program.host.AskYesNo(OverwriteQuestion(number))) return false;
    const std::string chunkPath = s.WorkDir + kChunkFileName;
    struct Cleanup {
        Program& program;
        std::string chunk;
        ~Cleanup() {
            RemoveWorkFile(program.state.CatalogPath);
            RemoveWorkFile(program.state.ZipPath);
            RemoveWorkFile(chunk);
        }
    } cleanup{program, chunkPath};

    // The tape in the drive now, not the one the target was chosen for, decides.
    const TTapeDescription description = ReadTapeDescription(program);
    s.TapeDescription = description.bytes();
    const auto layout = ChunkLayoutOf(description.DiskGeometry());
    if (description.DescriptionText() != kDiskTapeLabel || !layout) {
        ShowErrorBox(program, "The inserted tape holds no disk image.");
        return false;
    }
    const auto path = DiskPath(number);
    if (!path) {
        ShowErrorBox(program, "Harddisk " + std::to_string(number) + " does not exist.");
        return false;
    }
    if (const auto refusal = RestoreTargetRefusal(program, *path)) {
        ShowErrorBox(program, *refusal);
        return false;
    }
    const DiskSizeRead target = ReadDiskSize(*path);
    if (!target.size) {
        ShowErrorBox(program, target.error);
        return false;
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
        return false;
    }

    SetTapeParameters1Click(program);
    s.RestoredBytes = 0;
    s.TapeBytes = 0;
    program.host.SetValue("LEDDisplay7", 0);
    program.host.SetValue("LEDDisplay10", 0);
    if (!RewindTape(program)) return false;
    TapeHandle handle = BeginReadFromStart(program);
    if (!handle) return false;
    Descriptor disk(::open(path->c_str(), O_WRONLY | O_EXCL | O_CLOEXEC));
    if (disk.get() < 0) {
        ShowErrorBox(program, DeviceFailure(*path, errno));
        CloseTape(program, handle, 1);
        return false;
    }
    WriteProtocolLine(program, "Restoring the image of " + std::to_string(layout->TotalSectors) +
                                   " sectors to harddisk " + std::to_string(number) + " (" + *path +
                                   ").");

    std::vector<std::uint8_t>& buffer = ChunkBuffer();
    bool failed = false;
    std::uint64_t written = 0;
    for (std::uint64_t chunk = 0; written < layout->TotalSectors; ++chunk) {
        PumpMessages(program, 1);
        if (s.CancelFlag) break;
        FileRecordInfo info;
        const std::string name = ReadFileRecord(program, handle, false, false, &info);
        if (name.empty()) break;
        program.host.SetValue("LEDDisplay7", static_cast<double>(chunk + 1));
        program.host.SetValue("LEDDisplay10", static_cast<double>(s.TapeBytes / kBytesPerMegabyte));
        if (FilePartOfName(name) != kChunkFileName || !info.workFileWritten) {
            ShowErrorBox(program, "The record " + name + " is not a chunk of a disk image.");
            failed = true;
            break;
        }
        UnpackWorkFile(program, chunkPath);
        const std::size_t bytes =
            std::size_t{layout->SectorsOfChunk(chunk)} * layout->BytesPerSector;
        if (const std::string error = LoadChunk(chunkPath, buffer.data(), bytes); !error.empty()) {
            ShowErrorBox(program, error);
            failed = true;
            break;
        }
        s.RestoredBytes += static_cast<std::int64_t>(bytes);
        program.host.SetValue("LEDDisplay6",
                              static_cast<double>(s.RestoredBytes / kBytesPerMegabyte));
        PumpMessages(program, 1);
        if (const int error =
                WriteFully(disk.get(), buffer.data(), bytes, written * layout->BytesPerSector);
            error != 0) {
            ShowErrorBox(program, DeviceFailure(*path, error));
            failed = true;
            break;
        }
        written += layout->SectorsOfChunk(chunk);
        RemoveWorkFile(chunkPath);
    }
    // The data is on the disk before the run says so; then the kernel learns the new table.
    if (!failed && ::fsync(disk.get()) != 0) {
        ShowErrorBox(program, DeviceFailure(*path, errno));
        failed = true;
    }
    if (const int error = disk.Close(); error != 0 && !failed) {
        ShowErrorBox(program, DeviceFailure(*path, error));
        failed = true;
    }
    CloseTape(program, handle, 1);
    struct stat st {};
    if (::stat(path->c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
        const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::ioctl(fd, BLKRRPART);
            ::close(fd);
        }
    }

    if (failed) return false;
    if (written < layout->TotalSectors) {
        const std::string text = "The image on tape is incomplete: " + std::to_string(written) +
                                 " sectors were written to harddisk " + std::to_string(number) +
                                 ", the image should have " + std::to_string(layout->TotalSectors) +
                                 " sectors.";
        if (s.CancelFlag)
            WriteProtocolLine(program, "Restore cancelled: " + std::to_string(written) + " of " +
                                           std::to_string(layout->TotalSectors) +
                                           " sectors were written to harddisk " +
                                           std::to_string(number) + ".");
        else
            ShowErrorBox(program, text);
        s.CancelFlag = true;
        return false;
    }
    WriteProtocolLine(program, std::to_string(written) + " sectors written to harddisk " +
                                   std::to_string(number) + ".");
    return true;
}

} // namespace reelkeep
