#pragma once

#include "common/byte_units.h"
#include "common/file_descriptor.h"
#include "packing/memory_packer.h"

#include <dirent.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace reelkeep {

// Plain files up to this size are read ahead into memory; larger ones stream from the disk
// while their record is written.
inline constexpr std::uint64_t kReadAheadLimit = kMebibyte;

// A directory of the walk, open while files in it wait to be read; files are opened relative
// to it, so no full path is resolved again per file. Only the descriptor stays: the listing
// and its buffer go once the walk has read the directory.
using DirectoryHandle = std::shared_ptr<const FileDescriptor>;

// One file whose data is read (and packed) ahead of the tape, away from the run thread. The
// run thread fills the request, a worker the result; the result is read only once `done`.
struct FilePreparation {
    // Request: the file as the walk found it. `directory` is null for a file named by its
    // whole path; then `name` is that path.
    DirectoryHandle directory;
    std::string name;
    std::string path;
    struct stat found {};
    bool pack = false;
    int level = 9; // 0: stored
    // Packed as an AES-256 encrypted entry with this passphrase; null: not encrypted.
    std::shared_ptr<const std::string> passphrase;

    // Result.
    int openError = 0;     // errno of the open, 0 when it opened
    int readError = 0;     // errno of a failed read
    bool replaced = false; // the open found another file than the walk did
    bool changed = false;  // size or modification time differ after the read
    bool shrank = false;   // fewer bytes than `found` said
    bool grew = false;     // more bytes than `found` said
    // The record's data: the file padded with zeros to its found size, or the zip.
    ByteBuffer data;
    // CRC-32C of `data`, taken on the thread that read it while it is fresh in its cache.
    std::uint32_t crc = 0;
};

// True when a file of `size` bytes is read ahead: plain up to kReadAheadLimit, packed up to
// kMemoryPackLimit.
bool IsReadAhead(std::uint64_t size, bool pack);
// Bytes the preparation of a file read ahead holds in memory until its record is written.
std::uint64_t PreparationBytes(const std::string& path, std::uint64_t size, bool pack);

// Opens the file into `file`; a failure sets `job.openError`.
void OpenPreparedFile(FilePreparation& job, FileDescriptor& file);
// Reads the open file into `job.data`, takes its checksum and closes it; when asked, packs it
// with `packer`, through `scratch`. Touches nothing but its arguments, so any thread may run it.
// Throws std::bad_alloc.
void ReadPreparedFile(FilePreparation& job, FileDescriptor& file, MemoryPacker* packer,
                      ByteBuffer& scratch);

} // namespace reelkeep
