// Unpacking a packed record held in memory, of any content. Where the zip work file's
// extraction also takes a zip the in-memory reader accepts, both give the same one file with the
// same bytes. The in-memory reader may take a zip the work file refuses (a central record whose
// comment runs past the directory, say): it reads no more of a record than it needs, and the
// CRC-32 still vouches for the data.
#include "fuzz_program.h"
#include "packing/memory_unpacker.h"
#include "packing/soft_compression.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

using namespace reelkeep;

namespace {

// Small, so that an entry claiming a large size costs little per input; the size check is the
// same at any bound.
constexpr std::uint64_t kLargestFile = 1 << 20;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "memory unpack: %s\n", what.c_str());
    std::abort();
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What an accepted entry promises whoever writes it to disk.
void CheckEntry(const UnpackedEntry& entry) {
    if (entry.data.size() > kLargestFile) Fail("accepted more data than allowed");
    if ((entry.mode & ~mode_t{0777}) != 0 || (entry.mode & S_IWUSR) == 0)
        Fail("mode " + std::to_string(entry.mode));
}

// The same zip through the zip work file.
void CompareWithWorkFile(fuzz::FuzzProgram& f, const std::uint8_t* data, std::size_t size,
                         const UnpackedEntry& entry) {
    fuzz::WriteBytes(f.program.state.ZipPath, data, size);
    const std::string copy = f.program.state.WorkCopyDir + "record";
    if (!ExtractZipWorkFile(f.program.host, f.program.state, copy)) return;
    const std::string bytes = FileText(copy);
    std::remove(copy.c_str());
    if (bytes.size() != entry.data.size() ||
        !std::equal(bytes.begin(), bytes.end(), entry.data.data()))
        Fail("the zip work file gave other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    static MemoryUnpacker unpacker;
    UnpackedEntry entry;
    if (!unpacker.Unpack(data, size, entry, kLargestFile).empty()) return 0;
    CheckEntry(entry);
    f.Reset();
    CompareWithWorkFile(f, data, size, entry);
    return 0;
}
