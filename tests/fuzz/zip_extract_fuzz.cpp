// Unpacking a zip work file of any content: its file lands only at the work copy path.
#include "fuzz_program.h"
#include "packing/soft_compression.h"

#include <filesystem>

using namespace reelkeep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    f.Reset();
    fuzz::WriteBytes(f.program.state.ZipPath, data, size);
    // Whatever the zip holds, nothing but the work copy itself may appear.
    const std::string copy = f.program.state.WorkCopyDir + "x";
    ExtractZipWorkFile(f.program.host, f.program.state, copy);
    std::filesystem::remove(copy);
    if (!std::filesystem::is_empty(f.program.state.WorkCopyDir)) __builtin_trap();
    return 0;
}
