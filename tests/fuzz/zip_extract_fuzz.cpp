// Unpacking a zip work file of any content: entries land only in the work copy directory.
#include "packing/soft_compression.h"
#include "fuzz_program.h"

#include <filesystem>

using namespace reelkeep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    f.Reset();
    fuzz::WriteBytes(f.program.state.ZipPath, data, size);
    for (const std::string& name : ExtractZipWorkFile(f.program, f.program.state.WorkCopyDir + "x"))
        std::filesystem::remove(f.program.state.WorkCopyDir + name);
    return 0;
}
