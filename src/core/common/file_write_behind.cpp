/*
 * Copies the caller's bytes into a ring of equal slabs, which a second thread writes to the
 * descriptor in the same order. Write fills the slab at filling_, and Submit hands it over by
 * setting full; WriteSlabs takes the slab at writing_, clears full and moves on. The first write
 * error stays in error_, which Write and Finish return from then on. Where no thread could be
 * started, Submit writes the slab itself.
 */
#include "common/file_write_behind.h"

#include "common/full_io.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace reelkeep {

FileWriteBehind::FileWriteBehind(int fd, std::optional<std::uint64_t> offset,
                                 std::size_t slabBytes, std::size_t slabs)
    : fd_(fd), offset_(offset), slabBytes_(slabBytes),
      memory_(static_cast<std::uint8_t*>(AllocateLargeBytes(slabs * slabBytes))),
      slabs_(slabs) {
    for (std::size_t i = 0; i < slabs; ++i)
        slabs_[i].bytes = memory_.get() + i * slabBytes_;
    try {
        writer_ = std::thread([this] { WriteSlabs(); });
    } catch (const std::system_error&) {
        // Without a thread each slab is written when it is full.
    }
}

FileWriteBehind::~FileWriteBehind() {
    Finish();
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
}

int FileWriteBehind::WriteSlab(const Slab& slab) const {
    if (offset_) return WriteFully(fd_, slab.bytes, slab.length, slab.offset);
    return WriteAll(fd_, slab.bytes, slab.length);
}

void FileWriteBehind::WriteSlabs() {
    for (;;) {
        Slab* slab = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || slabs_[writing_].full; });
            if (!slabs_[writing_].full) return; // stopping with nothing left
            slab = &slabs_[writing_];
        }
        // After a failure the remaining slabs are not written but still marked empty below, or
        // Submit and Finish would wait forever. The lock is not needed to read error_ here: while
        // this thread runs, nothing else sets it.
        const int error = error_ == 0 ? WriteSlab(*slab) : 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (error_ == 0) error_ = error;
            slab->full = false;
            slab->length = 0;
            writing_ = (writing_ + 1) % slabs_.size();
        }
        changed_.notify_all();
    }
}

void FileWriteBehind::Submit() {
    Slab& slab = slabs_[filling_];
    if (offset_) {
        slab.offset = *offset_;
        *offset_ += slab.length;
    }
    if (!writer_.joinable()) {
        if (error_ == 0) error_ = WriteSlab(slab);
        slab.length = 0;
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    slab.full = true;
    filling_ = (filling_ + 1) % slabs_.size();
    changed_.notify_all();
    // Waiting for the next slab to be empty lets Write fill it without the lock, and holds the
    // caller back when the ring is full.
    changed_.wait(guard, [&] { return !slabs_[filling_].full; });
}

int FileWriteBehind::Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (error_ != 0) return error_;
        }
        Slab& slab = slabs_[filling_];
        // With slabs of 100 bytes and 70 in the current one, 50 new bytes split into 30, which
        // complete it, and 20 for the next.
        const std::size_t part = std::min(size, slabBytes_ - slab.length);
        std::memcpy(slab.bytes + slab.length, data, part);
        slab.length += part;
        data += part;
        size -= part;
        if (slab.length == slabBytes_) Submit();
    }
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

int FileWriteBehind::Finish() {
    // A second call, such as the destructor's, finds length 0 and submits nothing.
    if (slabs_[filling_].length > 0) Submit();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] {
        return std::none_of(slabs_.begin(), slabs_.end(), [](const Slab& s) { return s.full; });
    });
    return error_;
}

} // namespace reelkeep
