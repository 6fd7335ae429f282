#include "restore/data_comparison.h"

#include "common/full_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// The disk side of a piece, reused for every file; pieces are at most one tape block.
std::array<std::uint8_t, 32768> diskPiece;

// From this size on the kernel is told that the file is read from start to end.
constexpr off_t kLongFile = 1048576;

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
    if (st.st_size >= kLongFile) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

DataComparison::~DataComparison() {
    if (fd_ >= 0) ::close(fd_);
}

void DataComparison::Take(const std::uint8_t* data, std::uint32_t size) {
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

DataComparison::Verdict DataComparison::Finish() {
    if (Comparing() && mayHoldMore_) {
        // The disk file may hold more bytes within the same last kilobyte.
        std::uint8_t more = 0;
        const ssize_t got = ReadUpTo(fd_, &more, 1);
        if (got < 0) verdict_ = Verdict::Missing;
        if (got > 0) verdict_ = Verdict::Differs;
    }
    return verdict_;
}

} // namespace reelkeep
