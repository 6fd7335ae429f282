#include "restore/data_comparison.h"

#include "common/byte_units.h"
#include "common/file_read_ahead.h"
#include "common/full_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// The disk side of a piece, reused for every file of a thread; pieces are at most one tape
// block.
thread_local std::array<std::uint8_t, 32768> diskPiece;

// From this size on the kernel is told that the file is read from start to end.
constexpr off_t kLongFile = kMebibyte;

} // namespace

ComparedDirectory::~ComparedDirectory() {
    if (fd_ >= 0) ::close(fd_);
}

int ComparedDirectory::Of(const std::string& path, std::string& leaf) {
    const auto cut = path.rfind('/');
    if (cut == std::string::npos) return -1;
    const std::string_view directory(path.data(), cut + 1);
    if (fd_ < 0 || directory != directory_) {
        if (fd_ >= 0) ::close(fd_);
        directory_ = directory;
        fd_ = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    leaf = path.substr(cut + 1);
    return fd_;
}

void ComparedDirectory::Forget() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    directory_.clear();
}

DataComparison::DataComparison(const std::string& diskPath, std::int64_t storedBytes,
                               ComparedDirectory* directories) {
    int at = AT_FDCWD;
    std::string leaf;
    const char* name = diskPath.c_str();
    if (directories != nullptr) {
        const int directory = directories->Of(diskPath, leaf);
        if (directory >= 0 && !leaf.empty()) {
            at = directory;
            name = leaf.c_str();
        }
    }
    struct stat st {};
    bool found = ::fstatat(at, name, &st, 0) == 0;
    if (!found && at != AT_FDCWD) {
        // The kept directory may have been removed since: the path decides.
        directories->Forget();
        at = AT_FDCWD;
        name = diskPath.c_str();
        found = ::stat(name, &st) == 0;
    }
    if (!found || !S_ISREG(st.st_mode)) {
        verdict_ = Verdict::Missing;
        return;
    }
    diskKilobytes_ = st.st_size / 1024;
    if (diskKilobytes_ != storedBytes / 1024) {
        verdict_ = Verdict::SizeDiffers;
        return;
    }
    fd_ = ::openat(at, name, O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        verdict_ = Verdict::Missing;
        return;
    }
    // Bytes behind the stored ones can only be there when the file was larger to begin with
    // (a file that grows while it is compared is compared as it stood).
    mayHoldMore_ = st.st_size != storedBytes;
    storedBytes_ = storedBytes;
    if (st.st_size >= kLongFile) {
        // A long file is read by a thread of its own while the tape is read.
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
        readAhead_ = std::make_unique<FileReadAhead>(fd_, static_cast<std::uint64_t>(storedBytes),
                                                     diskPiece.size());
    }
}

DataComparison::~DataComparison() {
    readAhead_.reset(); // the reader stops before its file closes
    if (fd_ >= 0) ::close(fd_);
}

void DataComparison::Take(const std::uint8_t* data, std::uint32_t size) {
    if (readAhead_) {
        TakeReadAhead(data, size);
        return;
    }
    while (Comparing() && size > 0) {
        const std::uint32_t piece = std::min<std::uint32_t>(size, diskPiece.size());
        const ssize_t got = ReadUpTo(fd_, diskPiece.data(), piece);
        if (got < 0)
            verdict_ = Verdict::Missing;
        else if (static_cast<std::uint32_t>(got) != piece ||
                 std::memcmp(diskPiece.data(), data, piece) != 0)
            verdict_ = Verdict::Differs;
        data += piece;
        size -= piece;
    }
}

void DataComparison::TakeReadAhead(const std::uint8_t* data, std::uint32_t size) {
    while (Comparing() && size > 0) {
        if (pieceLeft_ == 0) {
            const ssize_t got = readAhead_->NextPiece(piece_);
            if (got < 0) {
                verdict_ = Verdict::Missing;
                return;
            }
            if (got == 0) { // the disk file ended first
                verdict_ = Verdict::Differs;
                return;
            }
            pieceLeft_ = static_cast<std::size_t>(got);
        }
        const std::size_t part = std::min<std::size_t>(size, pieceLeft_);
        if (std::memcmp(piece_, data, part) != 0) verdict_ = Verdict::Differs;
        piece_ += part;
        pieceLeft_ -= part;
        data += part;
        size -= static_cast<std::uint32_t>(part);
    }
}

DataComparison::Verdict DataComparison::Finish() {
    if (Comparing() && mayHoldMore_) {
        // The disk file may hold more bytes within the same last kilobyte.
        std::uint8_t more = 0;
        const ssize_t got = ::pread(fd_, &more, 1, storedBytes_);
        if (got < 0) verdict_ = Verdict::Missing;
        if (got > 0) verdict_ = Verdict::Differs;
    }
    return verdict_;
}

void CompareFile(FileComparison& job, ComparedDirectory& directory) {
    try {
        DataComparison comparison(job.diskPath, static_cast<std::int64_t>(job.data.size()),
                                  &directory);
        if (comparison.Comparing())
            comparison.Take(job.data.data(), static_cast<std::uint32_t>(job.data.size()));
        job.verdict = comparison.Finish();
        job.diskKilobytes = comparison.DiskKilobytes();
    } catch (const std::exception&) { // out of memory: the file counts as not compared
        job.verdict = DataComparison::Verdict::Missing;
    }
}

} // namespace reelkeep
