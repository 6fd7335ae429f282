// Loading a job file of any content.
#include "common/errors.h"
#include "fuzz_program.h"
#include "job/job_file.h"

using namespace reelkeep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    f.Reset();
    f.program.state.JobFileName = f.dir + "fuzz.job";
    fuzz::WriteBytes(f.program.state.JobFileName, data, size);
    try {
        JobLoadingScope loading(f.program.state);
        LoadJob(f.program);
    } catch (const RunError&) {
        // A job file the program refuses with a message is a correct answer.
    }
    return 0;
}
