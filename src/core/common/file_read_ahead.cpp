#include "common/file_read_ahead.h"

#include "common/crc32c.h"
#include "common/full_io.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace reelkeep {
namespace {

// Four slabs (of eight pieces, 1 MiB of tape blocks) keep the disk busy while the tape takes a
// slab, in memory that does not grow with the file.
constexpr std::size_t kSlabsAhead = 4;

} // namespace

FileReadAhead::FileReadAhead(int fd, std::uint64_t size, std::size_t piece, ReadWork work,
                             bool checksum, AheadBy aheadBy, std::size_t piecesPerSlab)
    : fd_(fd), left_(size), toGive_(size), piece_(piece), slabBytes_(piece * piecesPerSlab),
      work_(std::move(work)), checksum_(checksum), slabs_(kSlabsAhead) {
    // A file shorter than the slabs takes only the room it fills.
    const std::size_t all = slabBytes_ * slabs_.size();
    std::uint8_t* memory = nullptr;
    if (size >= all) {
        memory_.reset(static_cast<std::uint8_t*>(AllocateLargeBytes(all)));
        memory = memory_.get();
    } else {
        smallMemory_.resize(static_cast<std::size_t>(size));
        memory = smallMemory_.data();
    }
    std::uint64_t room = size;
    for (Slab& slab : slabs_) {
        slab.bytes = memory;
        const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(room, slabBytes_));
        memory += taken;
        room -= taken;
    }
    if (aheadBy == AheadBy::Kernel) return;
    try {
        reader_ = std::thread([this] { ReadSlabs(); });
    } catch (const std::system_error&) {
        // Without a thread the run thread reads each slab when it needs it.
    }
}

FileReadAhead::~FileReadAhead() {
    Stop();
}

void FileReadAhead::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (reader_.joinable()) reader_.join();
}

bool FileReadAhead::FillSlab(Slab& slab) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, slabBytes_));
    slab.length = ReadUpTo(fd_, slab.bytes, want);
    slab.error = slab.length < 0 ? errno : 0;
    if (slab.length > 0) {
        left_ -= static_cast<std::uint64_t>(slab.length);
        try {
            if (work_) work_(slab.bytes, static_cast<std::size_t>(slab.length));
        } catch (...) {
            slab.thrown = std::current_exception();
            return false;
        }
        if (checksum_)
            readCrc_ = Crc32c(readCrc_, slab.bytes, static_cast<std::size_t>(slab.length));
    }
    slab.crcThrough = readCrc_;
    // A failure, the file's end or the size asked for ends the reading.
    return slab.length == static_cast<ssize_t>(want) && left_ > 0;
}

void FileReadAhead::ReadSlabs() {
    for (std::size_t next = 0;; next = (next + 1) % slabs_.size()) {
        Slab& slab = slabs_[next];
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || !slab.ready; });
            if (stopping_) return;
        }
        const bool more = FillSlab(slab);
        {
            std::lock_guard<std::mutex> guard(lock_);
            slab.ready = true;
        }
        changed_.notify_all();
        if (!more) return;
    }
}

ssize_t FileReadAhead::NextPiece(const std::uint8_t*& at) {
    std::unique_lock<std::mutex> guard(lock_);
    Slab* slab = &slabs_[taking_];
    if (holding_ && offset_ >= slabBytes_) {
        // The slab is used up: back to the reader.
        slab->ready = false;
        holding_ = false;
        offset_ = 0;
        taking_ = (taking_ + 1) % slabs_.size();
        slab = &slabs_[taking_];
        guard.unlock();
        changed_.notify_all();
        guard.lock();
    }
    if (toGive_ == 0) return 0;
    if (!slab->ready) {
        if (reader_.joinable()) {
            changed_.wait(guard, [&] { return slab->ready; });
        } else {
            guard.unlock();
            FillSlab(*slab);
            guard.lock();
            slab->ready = true;
        }
    }
    holding_ = true;
    if (slab->thrown) {
        toGive_ = 0;
        std::rethrow_exception(slab->thrown);
    }
    if (slab->length < 0) {
        toGive_ = 0;
        errno = slab->error;
        return -1;
    }
    const auto length = static_cast<std::size_t>(slab->length);
    const std::size_t count = offset_ < length ? std::min(piece_, length - offset_) : 0;
    at = slab->bytes + offset_;
    offset_ += piece_;
    toGive_ -= count;
    // Slabs are given whole and in order: at a slab's end everything given so far is known.
    if (offset_ >= length) givenCrc_ = slab->crcThrough;
    // A slab the reader could not fill holds the last of the file.
    if (offset_ >= length && length < slabBytes_) toGive_ = 0;
    return static_cast<ssize_t>(count);
}

} // namespace reelkeep
