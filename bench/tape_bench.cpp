// Writes or reads N blocks of 32768 bytes through the virtual tape drive, as a run does:
//   reelkeep_tape_bench write DRIVE_DIR BLOCKS
//   reelkeep_tape_bench read  DRIVE_DIR BLOCKS
#include "tape/virtual_drive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace reelkeep;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s write|read DRIVE_DIR BLOCKS\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    VirtualDrive drive(argv[2]);
    const long long blocks = std::atoll(argv[3]);
    std::vector<std::uint8_t> block(kTapeBlockSize);
    if (mode == "write") {
        drive.EnsureCreated(0);
        if (drive.Cartridges().empty())
            drive.CreateCartridge("bench", (blocks + 16) * static_cast<long long>(kTapeBlockSize));
        drive.Load("bench");
    }
    TapeCode code = 0;
    TapeHandle tape = OpenVirtualTape(drive.Directory(), code);
    if (!tape) {
        std::fprintf(stderr, "cannot open the drive: %u\n", code);
        return 1;
    }
    MediaParameters media;
    tape->GetMediaParameters(media);
    tape->Rewind();
    for (long long i = 0; i < blocks; ++i) {
        if (mode == "write") {
            std::memcpy(block.data(), &i, sizeof i); // not all zeros, so nothing is elided
            code = tape->WriteBlock(block.data());
        } else {
            code = tape->ReadBlock(block.data());
        }
        if (code != kTapeOk) {
            std::fprintf(stderr, "block %lld: code %u\n", i, code);
            return 1;
        }
    }
    return 0;
}
