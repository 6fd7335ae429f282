// The tape description in block 0: fields, caption and date text from any 296 bytes.
#include "fuzz_program.h"
#include "tape/tape_description.h"

#include <cstring>

using namespace reelkeep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    TTapeDescription::Bytes bytes{};
    std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
    const TTapeDescription description(bytes);
    (void)description.DescriptionText();
    (void)description.DiskGeometry();
    (void)DescriptionDateText(description.SetDate());
    (void)DescriptionCaption(f.program.state, description);
    return 0;
}
