// The file-record reader over a crafted tape: the input is the stream from block 1 on, behind
// a valid description; every record is read with its data and unpacked.
#include "fuzz_program.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"

#include <vector>

using namespace reelkeep;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FuzzProgram f;
    if (size > 8 * kTapeBlockSize) return 0;
    f.Reset();
    std::vector<std::uint8_t> image(kTapeBlockSize, 0);
    TTapeDescription description;
    description.SetDescriptionText("Tape");
    description.SetSetDate(46000.5);
    description.SetTapeNumber(1);
    std::copy(description.bytes().begin(), description.bytes().end(), image.begin());
    image.insert(image.end(), data, data + size);
    image.resize((image.size() + kTapeBlockSize - 1) / kTapeBlockSize * kTapeBlockSize, 0);
    VirtualDrive drive(f.dir + "vtape/");
    fuzz::WriteBytes(drive.ImagePath("tape1"), image.data(), image.size());
    drive.Load("tape1");

    f.program.tape.BlockLimit = 0;
    ProgramStream stream(f.program);
    TapeHandle handle = BeginReadFromStart(stream);
    for (int records = 0; handle && records < 64; ++records) {
        FileRecordInfo info;
        if (ReadFileRecord(f.program, handle, false, true, &info).empty()) break;
    }
    return 0;
}
