#pragma once

#include "shell/host.h"
#include "shell/program_state.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reelkeep {

// No packed record holds a stretch of a file this large (a larger file is stored as parts);
// so no zip entry we read back is this large.
inline constexpr std::uint64_t kPackSizeLimit = 2000000000;

// Compression level at program start; the "Compression Level." spin edit changes it (1 to 9).
inline constexpr int kDefaultCompressionLevel = 9;

// True when a file of `size` bytes is packed: soft compression on and the file not empty.
bool FileIsPackable(bool softcompression, std::uint64_t size);

// True when the file name's extension is one of the suffixes stored without compression
// (gif, png, zip, gz, ...); the comparison ignores letter case.
bool IsStoredSuffix(const std::string& fileName);

// Packs one file into the zip work file (state.ZipPath): the old archive is deleted,
// the new one holds exactly one entry named with the file's bare name, deflated at `level`
// (clamped to 1..9) or stored for the stored suffixes, with the file's date and permission
// bits. A problem is shown in a plain message box and leaves no zip work file; the result
// says whether the archive was made. With `stopOnCancel`, a cancel (CancelFlag) ends the
// packing of a large file early: no archive, and nothing shown.
bool PackFile(Host& host, const ProgramState& state, const std::string& path, int level,
              bool stopOnCancel = false);

// Unpacks the zip work file's one file to `workCopyPath`, with the entry's date, made
// writable for its owner. The entry's name plays no part: its encoding, a directory in it or a
// name no file could have change nothing; directory entries are passed over, and a zip with
// no file or more than one is refused. `workCopyPath` is removed first, so a failed unpack
// never leaves an older work copy behind that could pass for this record's file. Problems are
// shown in a plain message box; the result says whether the file was extracted.
bool ExtractZipWorkFile(Host& host, ProgramState& state, const std::string& workCopyPath);

// The "DLL Info" message as lines: the zip library's version, the inflate library's version
// and the version of libdeflate, which packs; an empty line between them.
std::vector<std::string> DllInfoLines();

} // namespace reelkeep
