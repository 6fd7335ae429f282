#include "restore/data_comparison.h"

#include "common/full_io.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

// The disk side of a piece, reused for every file; pieces are at most one tape block.
std::array<std::uint8_t, 32768> diskPiece;

} // namespace

DataComparison::DataComparison(const std::string& diskPath, std::int64_t storedBytes) {
    struct stat st {};
    if (::stat(diskPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        verdict_ = Verdict::Missing;
        return;
    }
    diskKilobytes_ = st.st_size / 1024;
    if (diskKilobytes_ != storedBytes / 1024) {
        verdict_ = Verdict::SizeDiffers;
        return;
    }
    fd_ = ::open(diskPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        verdict_ = Verdict::Missing;
    else
        ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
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
    if (Comparing()) {
        // The disk file may hold more bytes within the same last kilobyte.
        std::uint8_t more = 0;
        const ssize_t got = ReadUpTo(fd_, &more, 1);
        if (got < 0) verdict_ = Verdict::Missing;
        if (got > 0) verdict_ = Verdict::Differs;
    }
    return verdict_;
}

} // namespace reelkeep
