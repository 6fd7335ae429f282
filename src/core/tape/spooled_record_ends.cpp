/*
 * Keeps a growing list of names and tape positions as packed bytes, gathered in a buffer and moved
 * to a temporary file chunk by chunk. A lookup finds the chunk that covers an index, loads it
 * unless it is already held, and builds a table of where its records start. Even the const lookups
 * change the held chunk, so threads sharing a list need a lock, and jumping between chunks reads
 * the file again each time.
 */
#include "tape/spooled_record_ends.h"

#include "common/errors.h"
#include "common/full_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace reelkeep {
namespace {

// A chunk of spooled records is sealed (sent to the work file) once it holds this many bytes.
constexpr std::size_t kSpoolChunkBytes = 64 * 1024;
// Must match what TTapePosition::Store writes and Load reads: the start of every following record
// in a chunk is worked out from it.
constexpr std::size_t kPositionBytes = 16;

// A work file without a name; -1 when none can be made (the records then stay in memory).
int OpenNamelessFile(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // An empty directory ends here too, because back() below needs at least one character.
    if (fd >= 0 || directory.empty()) return fd;
    // A file system without nameless files: a named one, unlinked at once.
    std::string path = directory + (directory.back() == '/' ? "" : "/") + "catalog-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

// The low byte comes first: 0x2C 0x01 is 44 + 256 = 300.
std::size_t NameLength(const std::uint8_t* record) {
    return record[0] | static_cast<std::size_t>(record[1]) << 8;
}

std::string_view NameAt(const std::uint8_t* record) {
    return {reinterpret_cast<const char*>(record + 2), NameLength(record)};
}

} // namespace

SpooledRecordEnds::SpooledRecordEnds(const std::string& directory)
    : fd_(OpenNamelessFile(directory)) {
    // The limit is tested after a record is added, so the buffer can pass it by almost one record
    // with the longest name. This room spares a reallocation.
    filling_.reserve(kSpoolChunkBytes + 2 + 0xFFFF + kPositionBytes);
}

SpooledRecordEnds::~SpooledRecordEnds() {
    if (fd_ >= 0) ::close(fd_);
}

void SpooledRecordEnds::push_back(std::string_view name, const TTapePosition& end) {
    if (name.size() > 0xFFFF) throw std::length_error("stored name too long");
    // The table of starts was built without the new record, so a hold on the buffer is dropped. A
    // hold on a sealed chunk stays valid.
    if (held_ == chunks_.size()) held_ = SIZE_MAX; // the records held grow
    const std::size_t at = filling_.size();
    filling_.resize(at + 2 + name.size() + kPositionBytes);
    std::uint8_t* out = filling_.data() + at;
    out[0] = static_cast<std::uint8_t>(name.size());
    out[1] = static_cast<std::uint8_t>(name.size() >> 8);
    std::memcpy(out + 2, name.data(), name.size());
    end.Store(out + 2 + name.size());
    ++count_;
    if (filling_.size() >= kSpoolChunkBytes) Seal();
}

void SpooledRecordEnds::Seal() {
    if (held_ == chunks_.size()) held_ = SIZE_MAX;
    Chunk chunk{fillingFirst_, fileSize_, static_cast<std::uint32_t>(filling_.size()), {}};
    if (fd_ >= 0 && WriteFully(fd_, filling_.data(), filling_.size(),
                               static_cast<std::uint64_t>(fileSize_)) == 0) {
        // Only a successful write moves the end on; after a failed one the next chunk is written
        // at the same offset.
        fileSize_ += chunk.size;
    } else {
        // Copied, not moved, so that the buffer keeps its reserved room.
        chunk.kept = filling_;
    }
    chunks_.push_back(std::move(chunk));
    filling_.clear();
    // The count already includes the record that filled the chunk, so it is the index of the next
    // one.
    fillingFirst_ = count_;
}

void SpooledRecordEnds::Hold(std::size_t chunk) const {
    std::size_t size = filling_.size();
    if (chunk == chunks_.size()) {
        heldFirst_ = fillingFirst_;
        heldBytes_ = filling_.data();
    } else {
        const Chunk& c = chunks_[chunk];
        heldFirst_ = c.first;
        size = c.size;
        if (!c.kept.empty()) {
            heldBytes_ = c.kept.data();
        } else {
            read_.resize(c.size);
            if (const int error =
                    ReadFully(fd_, read_.data(), c.size, static_cast<std::uint64_t>(c.offset));
                error != 0)
                throw RunError("The catalog's work file could not be read back: " +
                               SystemErrorText(error));
            heldBytes_ = read_.data();
        }
    }
    // Records differ in length, so their starts are found by walking: a name of 12 bytes makes a
    // step of 2 + 12 + 16 = 30.
    starts_.clear();
    for (std::size_t at = 0; at < size; at += 2 + NameLength(heldBytes_ + at) + kPositionBytes)
        starts_.push_back(static_cast<std::uint32_t>(at));
    held_ = chunk;
}

// `i` must be below size(). Use the pointer before the next lookup or push_back, which may replace
// the bytes behind it.
const std::uint8_t* SpooledRecordEnds::Record(std::size_t i) const {
    if (held_ == SIZE_MAX || i < heldFirst_ || i - heldFirst_ >= starts_.size()) {
        const auto later =
            std::upper_bound(chunks_.begin(), chunks_.end(), i,
                             [](std::size_t index, const Chunk& c) { return index < c.first; });
        // The search gives the first chunk that starts behind `i`, so the one before it covers
        // `i`. With chunks starting at 0, 900 and 1800, index 950 finds the third and takes the
        // second.
        const std::size_t chunk = i >= fillingFirst_
                                      ? chunks_.size()
                                      : static_cast<std::size_t>(later - chunks_.begin()) - 1;
        Hold(chunk);
    }
    return heldBytes_ + starts_[i - heldFirst_];
}

std::string SpooledRecordEnds::NameOf(std::size_t i) const {
    return std::string(NameAt(Record(i)));
}

TTapePosition SpooledRecordEnds::EndOf(std::size_t i) const {
    const std::uint8_t* record = Record(i);
    return TTapePosition::Load(record + 2 + NameLength(record));
}

int SpooledRecordEnds::CompareName(std::size_t i, std::string_view name) const {
    // Bytes compare as unsigned values, so 0xE4 sorts behind 'z'.
    const int order = NameAt(Record(i)).compare(name);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

} // namespace reelkeep
