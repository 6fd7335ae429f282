
#include "backup/disk_image_backup.h"

#include "backup/file_storing.h"
#include "backup/read_ahead_pool.h"
#include "backup/source_walk.h"
#include "common/byte_units.h"
#include "common/crc32c.h"
#include "common/errors.h"
#include "common/file_descriptor.h"
#include "common/full_io.h"
#include "disk/disk_geometry.h"
#include "disk/disk_image.h"
#include "disk/disk_list.h"
#include "disk/disk_selection.h"
#include "job/job_options.h"
#include "packing/memory_packer.h"
#include "packing/soft_compression.h"
#include "restore/end_marker.h"
#include "restore/run_frame.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/overwrite_rules.h"
#include "tape/program_stream.h"
#include "tape/tape_change.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

// Bytes read from the disk at a time, so a stop need not wait for a whole chunk.
constexpr std::size_t kDiskReadPiece = 8 * kMebibyte;

// The chunk as its work file would have stood: a file of the run's own, just written.
struct stat ChunkFileState(std::size_t bytes) {
    struct stat st {};
    st.st_mode = S_IFREG | 0600;
    st.st_size = static_cast<off_t>(bytes);
    ::clock_gettime(CLOCK_REALTIME, &st.st_mtim);
    st.st_atim = st.st_mtim;
    st.st_ctim = st.st_mtim;
    return st;
}

// Reads the image's chunks from `first` on, and packs them when asked, on a thread of its own,
// one chunk ahead of the tape: while the run thread sends chunk k, chunk k + 1 is read (and
// packed). Two chunks are in memory at most, each the record's data as the read-ahead pool
// would have made it of the chunk's work file. Without a thread each chunk is read when it is
// taken.
class ChunkReader {
  public:
    // `level` is the packing level when the chunks are packed; nothing leaves them plain.
    ChunkReader(int fd, const ChunkLayout& layout, std::string chunkPath, std::optional<int> level,
                std::uint64_t first)
        : fd_(fd), layout_(layout), chunkPath_(std::move(chunkPath)), level_(level), first_(first) {
        for (Slot& slot : slots_)
            slot.chunk.job = std::make_shared<ReadAheadJob>();
        try {
            reader_ = std::thread([this] { ReadChunks(); });
        } catch (const std::system_error&) {
            // Read on the run thread when each chunk is taken.
        }
    }
    ~ChunkReader() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (reader_.joinable()) reader_.join();
    }
    ChunkReader(const ChunkReader&) = delete;
    ChunkReader& operator=(const ChunkReader&) = delete;

    // Chunk `chunk` (the one after the chunk taken last): its record data and checksum in
    // `job`, or the errno of the disk read that failed. `whileWaiting` runs about every
    // 100 ms while the chunk is read; when it gives false (a cancel) the wait ends with
    // nothing.
    struct Chunk {
        std::shared_ptr<ReadAheadJob> job;
        int error = 0;
    };
    const Chunk* Take(std::uint64_t chunk, const std::function<bool()>& whileWaiting) {
        Slot& slot = slots_[chunk % 2];
        if (!reader_.joinable()) {
            Fill(slot, chunk);
            return &slot.chunk;
        }
        std::unique_lock<std::mutex> guard(lock_);
        while (!slot.ready) {
            if (changed_.wait_for(guard, std::chrono::milliseconds(100)) ==
                    std::cv_status::timeout &&
                !slot.ready) {
                guard.unlock();
                const bool goOn = whileWaiting();
                guard.lock();
                if (!goOn) return nullptr;
            }
        }
        return &slot.chunk;
    }
    // The chunk taken last was sent: its buffer may take the chunk after the next one.
    void Release(std::uint64_t chunk) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            slots_[chunk % 2].ready = false;
        }
        changed_.notify_all();
    }

  private:
    struct Slot {
        Chunk chunk;
        bool ready = false; // read by the reader, not yet released by the run thread
    };

    void ReadChunks() {
        for (std::uint64_t chunk = first_; chunk < layout_.Records(); ++chunk) {
            Slot& slot = slots_[chunk % 2];
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [&] { return stopping_ || !slot.ready; });
                if (stopping_) return;
            }
            Fill(slot, chunk);
            {
                std::lock_guard<std::mutex> guard(lock_);
                slot.ready = true;
            }
            changed_.notify_all();
            // Nothing is read behind a chunk that failed.
            if (slot.chunk.error != 0) return;
        }
    }

    // Reads chunk `chunk` into `slot` and packs it when asked.
    void Fill(Slot& slot, std::uint64_t chunk) {
        const std::size_t bytes =
            std::size_t{layout_.SectorsOfChunk(chunk)} * layout_.BytesPerSector;
        const std::uint64_t offset = chunk * layout_.ChunkSectors * layout_.BytesPerSector;
        // The buffer stays from chunk to chunk; the rest is new.
        FilePreparation& file = slot.chunk.job->file;
        ByteBuffer data = std::move(file.data);
        file = FilePreparation{};
        file.data = std::move(data);
        slot.chunk.job->done = false;
        slot.chunk.error = 0;
        file.path = chunkPath_;
        file.name = chunkPath_;
        file.pack = level_.has_value();
        file.level = level_.value_or(9);
        file.found = ChunkFileState(bytes);
        const std::size_t at = level_ ? MemoryPacker::DataOffset(chunkPath_) : 0;
        try {
            file.data.resize(level_ ? MemoryPacker::ZipBound(chunkPath_, bytes) : bytes);
            for (std::size_t done = 0; done < bytes;) {
                if (Stopping()) return;
                const std::size_t piece = std::min(kDiskReadPiece, bytes - done);
                if (const int error =
                        ReadFully(fd_, file.data.data() + at + done, piece, offset + done);
                    error != 0) {
                    slot.chunk.error = error;
                    return;
                }
                done += piece;
            }
            if (level_) {
                if (!packer_) packer_ = std::make_unique<MemoryPacker>(*level_);
                packer_->Pack(chunkPath_, file.found.st_mode, file.found.st_mtime, bytes, file.data,
                              scratch_);
            }
        } catch (const std::bad_alloc&) {
            slot.chunk.error = ENOMEM;
            return;
        }
        file.crc = Crc32c(0, file.data.data(), file.data.size());
        slot.chunk.job->done = true;
    }

    bool Stopping() {
        std::lock_guard<std::mutex> guard(lock_);
        return stopping_;
    }

    const int fd_;
    const ChunkLayout layout_;
    const std::string chunkPath_;
    const std::optional<int> level_;
    const std::uint64_t first_;
    std::unique_ptr<MemoryPacker> packer_; // the reader's
    ByteBuffer scratch_;                   // the packer's

    std::mutex lock_;
    std::condition_variable changed_;
    bool stopping_ = false;
    Slot slots_[2];
    std::thread reader_;
};

// Sends a chunk to tape as SendPathToTape sends the chunk's work file: the same record, made
// of the data the read-ahead pool would have read (and packed) of it (`job`), or read from the
// disk as it goes to tape (`stretch`).
void SendChunk(Program& program, BackupSession& session, const std::string& chunkPath,
               const struct stat& found, const std::shared_ptr<ReadAheadJob>& job,
               std::optional<BackupSession::RunFile::DiskStretch> stretch, SaveMode mode) {
    WriteSourceToStream(program, session, mode, [&](TapeHandle& handle) {
        if (program.state.CancelFlag) return;
        if (chunkPath.size() > kMaxTapeName) {
            Skip(program, session, chunkPath, 0, "The path is longer than 255 bytes.");
            return;
        }
        // The run's own file: no catalog record, its checksum in its header (or, read from
        // the disk on the way, in the next chunk's).
        session.NextRunFile = BackupSession::RunFile{chunkPath, std::nullopt, stretch};
        FileEntry entry;
        entry.path = chunkPath;
        entry.found = found;
        entry.job = job;
        StoreFile(program, session, handle, entry);
        session.NextRunFile.reset();
    });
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

    // A packed chunk is read and packed ahead while the one before goes to tape, and sent
    // from memory. A plain chunk streams from the disk to tape, its checksum in the next
    // chunk's header; only the last one, which the end marker follows, is read whole first
    // for its own header. Without read-ahead threads the run reads and packs its files
    // itself, from their work files: each chunk is then staged through its work file.
    const bool fromMemory = !session.ReadAhead().RunsOnCaller();
    const bool packed = FileIsPackable(
        session.Softcompression, std::uint64_t{layout->ChunkSectors} * layout->BytesPerSector);
    const bool streamed = fromMemory && !packed;
    const std::uint64_t lastChunk = layout->Records() - 1;
    // Streaming, the last chunk is read while the one before it goes to tape, not earlier:
    // two reads at once at either end of a disk would make it seek.
    std::optional<ChunkReader> reader;
    const auto readChunksFrom = [&](std::uint64_t first) {
        reader.emplace(disk.get(), *layout, chunkPath,
                       fromMemory && packed ? std::optional<int>(program.job.CompressionLevel)
                                            : std::nullopt,
                       first);
    };
    if (!streamed) readChunksFrom(0);
    const auto keepResponsive = [&program] {
        PumpMessages(program.host, 1);
        return !program.state.CancelFlag;
    };
    std::uint64_t sectorsRead = 0;
    std::uint64_t chunk = 0;
    for (; chunk < layout->Records() && !s.CancelFlag; ++chunk) {
        const std::size_t bytes =
            std::size_t{layout->SectorsOfChunk(chunk)} * layout->BytesPerSector;
        const bool fromDisk = streamed && chunk < lastChunk;
        if (!reader && chunk + 1 >= lastChunk) readChunksFrom(lastChunk);
        const ChunkReader::Chunk* read = nullptr;
        std::string failure;
        if (!fromDisk) {
            read = reader->Take(chunk, keepResponsive);
            if (read == nullptr) break; // cancelled while it was read
            if (read->error != 0)
                failure = *path + ": " + SystemErrorText(read->error);
            else if (!fromMemory) {
                if (const int staged = StageChunk(chunkPath, read->job->file.data.data(), bytes);
                    staged != 0)
                    failure = chunkPath + ": " + SystemErrorText(staged);
            }
        }
        if (failure.empty()) {
            const std::int64_t notSaved = s.FilesNotSaved;
            const std::int64_t lost = session.RecordsLost;
            const SaveMode mode = chunk == 0 ? SaveMode::NewTape : SaveMode::Further;
            session.RunFileReadError = 0;
            if (fromDisk) {
                SendChunk(program, session, chunkPath, ChunkFileState(bytes), nullptr,
                          BackupSession::RunFile::DiskStretch{
                              disk.get(), chunk * layout->ChunkSectors * layout->BytesPerSector},
                          mode);
            } else if (fromMemory) {
                SendChunk(program, session, chunkPath, read->job->file.found, read->job,
                          std::nullopt, mode);
            } else {
                // Every chunk's header carries its checksum: the last one sent is followed by
                // no header. A plain chunk streams from its work file, so its checksum is the
                // one taken when it was read; a packed one's is that of its zip.
                session.NextRunFile = BackupSession::RunFile{chunkPath, std::nullopt, std::nullopt};
                if (!FileIsPackable(session.Softcompression, bytes))
                    session.NextRunFile->crc = read->job->file.crc;
                SendPathToTape(program, session, chunkPath, mode);
                session.NextRunFile.reset();
            }
            // Chunks sent before that lost their end with a block the drive refused.
            for (std::int64_t k = 1; k <= session.RecordsLost - lost; ++k)
                sectorsRead -= layout->SectorsOfChunk(chunk - static_cast<std::uint64_t>(k));
            if (session.RunFileReadError != 0)
                failure = *path + ": " + SystemErrorText(session.RunFileReadError);
            else if (!session.StreamBegun || s.FilesNotSaved != notSaved)
                failure = "Chunk " + std::to_string(chunk + 1) + " could not be sent to tape.";
        }
        if (read != nullptr) reader->Release(chunk);
        if (!failure.empty()) {
            WriteProtocolLine(program, failure);
            ShowErrorBox(program,
                         "Error: From Drive " + std::to_string(number) + " could not read!");
            break;
        }
        sectorsRead += layout->SectorsOfChunk(chunk);
        PumpMessages(program.host, 1);
    }
    reader.reset(); // stops reading ahead before the disk closes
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
