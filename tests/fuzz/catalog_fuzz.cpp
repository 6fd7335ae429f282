// The catalog work file's records and the end-marker search of a tape's last block.
#include "fuzz_program.h"
#include "restore/catalog_file.h"

#include <array>
#include <cstring>

using namespace reelkeep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    std::array<std::uint8_t, kTapeBlockSize + 1> block{};
    std::memcpy(block.data(), data, std::min(size, std::size_t{kTapeBlockSize}));
    (void)FindEndMarker(block.data());

    const std::string path = f.program.state.WorkCopyDir + "catalog";
    fuzz::WriteBytes(path, data, size);
    for (const TCatalogRecord& record : ReadCatalogRecords(path))
        (void)CutTapeName(record.Name);
    return 0;
}
