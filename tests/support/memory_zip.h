#pragma once

#include "packing/memory_packer.h"
#include "temp_dir.h"

#include <algorithm>
#include <string>
#include <sys/stat.h>

namespace reelkeep::test {

// The one-entry zip a backup packs of `path` in memory, as bytes.
inline std::string MemoryZipOf(const std::string& path, int level = 6) {
    const std::string content = ReadFile(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    MemoryPacker packer(level);
    ByteBuffer zip(MemoryPacker::ZipBound(path, content.size()));
    ByteBuffer scratch;
    std::copy(content.begin(), content.end(), zip.begin() + MemoryPacker::DataOffset(path));
    packer.Pack(path, st.st_mode, st.st_mtime, content.size(), zip, scratch);
    return std::string(zip.begin(), zip.end());
}

} // namespace reelkeep::test
