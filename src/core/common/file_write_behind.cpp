#include "common/file_write_behind.h"

#include "common/full_io.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace reelkeep {
namespace {

constexpr std::size_t kSlabBytes = 256 * 1024;
constexpr std::size_t kSlabs = 4;

} // namespace

FileWriteBehind::FileWriteBehind(int fd) : fd_(fd), slabs_(kSlabs) {
    for (Slab& slab : slabs_)
        slab.bytes.resize(kSlabBytes);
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

void FileWriteBehind::WriteSlabs() {
    for (;;) {
        Slab* slab = nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            changed_.wait(guard, [&] { return stopping_ || slabs_[writing_].full; });
            if (!slabs_[writing_].full) return; // stopping with nothing left
            slab = &slabs_[writing_];
        }
        const int error = error_ == 0 ? WriteAll(fd_, slab->bytes.data(), slab->length) : 0;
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
    if (!writer_.joinable()) {
        if (error_ == 0) error_ = WriteAll(fd_, slab.bytes.data(), slab.length);
        slab.length = 0;
        return;
    }
    std::unique_lock<std::mutex> guard(lock_);
    slab.full = true;
    filling_ = (filling_ + 1) % slabs_.size();
    changed_.notify_all();
    changed_.wait(guard, [&] { return !slabs_[filling_].full; });
}

int FileWriteBehind::Write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (error_ != 0) return error_;
        }
        Slab& slab = slabs_[filling_];
        const std::size_t part = std::min(size, kSlabBytes - slab.length);
        std::memcpy(slab.bytes.data() + slab.length, data, part);
        slab.length += part;
        data += part;
        size -= part;
        if (slab.length == kSlabBytes) Submit();
    }
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

int FileWriteBehind::Finish() {
    if (slabs_[filling_].length > 0) Submit();
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] {
        return std::none_of(slabs_.begin(), slabs_.end(), [](const Slab& s) { return s.full; });
    });
    return error_;
}

} // namespace reelkeep
