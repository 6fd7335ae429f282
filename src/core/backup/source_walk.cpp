#include "backup/source_walk.h"

#include "backup/catalog_append.h"
#include "backup/file_inclusion.h"
#include "backup/file_storing.h"
#include "common/byte_units.h"
#include "common/errors.h"
#include "job/job_options.h"
#include "packing/soft_compression.h"
#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/tape_state.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// What the walk may hold ahead of the tape: entries, bytes read ahead and open directories.
// Whatever the tree, memory stays within these.
constexpr std::size_t kQueuedEntries = 1024;
constexpr std::uint64_t kReadAheadBytes = 256 * kMebibyte;
constexpr int kOpenDirectories = 64;

// The walk's entries in the order it meets them. Files are read ahead by the session's
// threads; each entry is stored, or its protocol line written, on the run thread in that
// order. The cancel test comes before each entry, as in a walk that stores as it goes.
class RecordQueue {
  public:
    RecordQueue(Program& program, BackupSession& session, TapeHandle& handle)
        : program_(program), session_(session), handle_(handle) {}
    ~RecordQueue() { Drop(); }
    RecordQueue(const RecordQueue&) = delete;
    RecordQueue& operator=(const RecordQueue&) = delete;

    // A protocol step (exclusion, a file passed over, a directory that does not open).
    void AddStep(std::function<void()> step) {
        MakeRoom(0);
        if (program_.state.CancelFlag) return;
        entries_.push_back({std::move(step), {}, 0});
    }

    void AddFile(FileEntry file) {
        std::uint64_t bytes = 0;
        if (file.statError == 0) {
            const auto size = static_cast<std::uint64_t>(file.found.st_size);
            const bool pack = FileIsPackable(session_.Softcompression, size);
            if (IsReadAhead(size, pack) && size <= session_.PartLimit(pack)) {
                bytes = PreparationBytes(file.path, size, pack);
                file.job = std::make_shared<ReadAheadJob>();
                FilePreparation& request = file.job->file;
                request.directory = file.directory;
                request.name = file.directory ? file.name : file.path;
                request.path = file.path;
                request.found = file.found;
                request.pack = pack;
                request.level = session_.PackLevel(program_.job.CompressionLevel);
                request.passphrase = session_.Passphrase;
            }
        }
        MakeRoom(bytes);
        if (program_.state.CancelFlag) return;
        if (file.job) session_.ReadAhead().Submit(file.job);
        reserved_ += bytes;
        entries_.push_back({nullptr, std::move(file), bytes});
    }

    // A directory handle for the walk; the count of open ones stays bounded.
    DirectoryHandle OpenDirectory(int fd) {
        auto directory = std::make_unique<FileDescriptor>(fd);
        while (openDirectories_->load() >= kOpenDirectories && !entries_.empty())
            StoreNext();
        ++*openDirectories_;
        auto counter = openDirectories_;
        return DirectoryHandle(directory.release(), [counter](const FileDescriptor* d) {
            delete d;
            --*counter;
        });
    }

    // Stores what is left; a cancel drops it.
    void Finish() {
        while (!entries_.empty())
            StoreNext();
    }

  private:
    struct Entry {
        std::function<void()> step;
        FileEntry file;
        std::uint64_t reserved;
    };

    void MakeRoom(std::uint64_t bytes) {
        while (!entries_.empty() &&
               (entries_.size() >= kQueuedEntries || reserved_ + bytes > kReadAheadBytes))
            StoreNext();
    }

    void StoreNext() {
        if (program_.state.CancelFlag) {
            Drop();
            return;
        }
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        reserved_ -= entry.reserved;
        if (entry.step)
            entry.step();
        else
            StoreFile(program_, session_, handle_, entry.file);
    }

    // A cancel or an error: files not yet begun are forgotten, with what was read of them.
    void Drop() {
        if (entries_.empty()) return;
        session_.ReadAhead().DropWaiting();
        entries_.clear();
        reserved_ = 0;
    }

    Program& program_;
    BackupSession& session_;
    TapeHandle& handle_;
    std::deque<Entry> entries_;
    std::uint64_t reserved_ = 0;
    std::shared_ptr<std::atomic<int>> openDirectories_ = std::make_shared<std::atomic<int>>(0);
};

// A file named by the include list or met in a directory. `found` is the stat that follows
// links; the file itself is opened only when it is a regular file.
void AddFile(Program& program, BackupSession& session, RecordQueue& queue, const std::string& path,
             const DirectoryHandle& directory, const std::string& name, const struct stat* found,
             int statError) {
    if (!FileIsIncluded(program.state, program.job, path)) {
        queue.AddStep([&program, &session, path] { Excluded(program, session, path); });
        return;
    }
    if (path.size() > kMaxTapeName) {
        // Cutting it would store the file under another file's name.
        queue.AddStep([&program, &session, path] {
            Skip(program, session, path, 0, "The path is longer than 255 bytes.");
        });
        return;
    }
    FileEntry entry;
    entry.path = path;
    entry.directory = directory;
    entry.name = name;
    if (found == nullptr) {
        entry.statError = statError;
    } else if (!S_ISREG(found->st_mode)) {
        entry.statError = S_ISDIR(found->st_mode) ? EISDIR : kNotRegular;
    } else {
        entry.found = *found;
        // A file unchanged since the base run of a differential or incremental backup.
        if (session.Recorder && !session.Recorder->Stores(path, *found)) return;
    }
    queue.AddFile(std::move(entry));
}

void WalkDirectory(Program& program, BackupSession& session, RecordQueue& queue, int parent,
                   const std::string& name, const std::string& directory) {
    // Below the top, a directory that became a link meanwhile is not followed.
    const int fd = parent < 0 ? ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                              : ::openat(parent, name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The listing reads through a descriptor of its own, closed with it at the end of this
    // directory; the handle keeps the directory for files still waiting to be read.
    const int listed = fd < 0 ? -1 : ::dup(fd);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (listing == nullptr) {
        const int error = errno;
        if (listed >= 0) ::close(listed);
        if (fd >= 0) ::close(fd);
        // A mistyped or unreadable directory must not pass for an empty one.
        queue.AddStep([&program, &session, directory, error] {
            Skip(program, session, directory, 0, SystemErrorText(error));
        });
        return;
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listingScope(listing, ::closedir);
    const DirectoryHandle handle = queue.OpenDirectory(fd);
    const int here = fd;
    while (!program.state.CancelFlag) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        const std::string path = directory + entryName;

        struct stat st {};
        bool statted = false;
        int statError = 0;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            if (::fstatat(here, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISREG(st.st_mode) ? DT_REG
                       : S_ISLNK(st.st_mode) ? DT_LNK
                                             : DT_FIFO;
                statted = type == DT_REG;
            } else {
                statError = errno;
                type = DT_REG;
            }
        }
        if (type == DT_DIR) {
            WalkDirectory(program, session, queue, here, entryName, path + "/");
            continue;
        }
        if (type == DT_LNK) {
            // A dangling link goes on as a file and is reported as skipped.
            if (::fstatat(here, entryName.c_str(), &st, 0) != 0) {
                statError = errno;
                type = DT_REG;
            } else if (S_ISREG(st.st_mode)) {
                statted = true;
                type = DT_REG;
            } else if (S_ISDIR(st.st_mode)) {
                queue.AddStep([&program, path] {
                    WriteProtocolLine(program, "Not followed (link to a directory): " + path);
                });
                continue;
            }
        }
        const bool included = FileIsIncluded(program.state, program.job, path);
        if (type == DT_REG && !statted && statError == 0 && included) {
            if (::fstatat(here, entryName.c_str(), &st, 0) == 0)
                statted = true;
            else
                statError = errno;
        }
        if (type == DT_REG || !included)
            AddFile(program, session, queue, path, handle, entryName, statted ? &st : nullptr,
                    statError);
        else
            queue.AddStep([&program, path] {
                WriteProtocolLine(program, "Passed over (not a regular file): " + path);
            });
    }
}

} // namespace

void WriteSourceToStream(Program& program, BackupSession& session, SaveMode mode,
                         const std::function<void(TapeHandle&)>& write) {
    ProgramStream stream(program);
    ProgramState& s = program.state;
    if (s.CancelFlag) return;
    BusyCursorScope busy(program.host);
    if (mode == SaveMode::NewTape) {
        BeginWriteStream(stream);
        session.catalog.CreateEmpty();
        session.StreamBegun = true;
        session.Trail.Restart();
    } else if (mode == SaveMode::Append && s.DescriptionValid) {
        program.tape.WriteFailed = false;
        session.StreamBegun = CarryCatalogForward(program, session);
        session.CarriedRecords = session.catalog.RecordCount();
        session.Trail.Restart();
    }
    PumpMessages(program.host, 1);
    // Without a begun stream nothing may be written: it would land at an unknown place.
    if (!session.StreamBegun || s.CancelFlag) return;

    TapeHandle handle = OpenTape(program);
    if (!handle) return;
    write(handle);
    // A tape change that got no tape has lost the stream: the catalog and the end marker
    // would land on whichever tape the drive holds now.
    if (!handle) session.StreamBegun = false;
    CloseTape(program.clock, handle, 1);
}

void SendPathToTape(Program& program, BackupSession& session, const std::string& path,
                    SaveMode mode) {
    WriteSourceToStream(program, session, mode, [&](TapeHandle& handle) {
        RecordQueue queue(program, session, handle);
        if (!path.empty() && path.back() == '/') {
            WalkDirectory(program, session, queue, -1, "", path);
        } else {
            struct stat st {};
            const bool found = ::stat(path.c_str(), &st) == 0;
            AddFile(program, session, queue, path, nullptr, "", found ? &st : nullptr,
                    found ? 0 : errno);
        }
        queue.Finish();
    });
}

} // namespace reelkeep
