#pragma once

// A started program in a directory of its own for the fuzz targets: its work files, log and
// virtual drive live there for the whole fuzzing run.
#include "program/startup.h"
#include "scripted_host.h"
#include "shell/program_dir.h"
#include "shell/shown_lists.h"
#include "tape/tape_state.h"
#include "tape/virtual_drive.h"
#include "test_clock.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace reelkeep::fuzz {

struct FuzzProgram {
    test::ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};
    std::string dir;

    FuzzProgram() {
        char pattern[] = "/tmp/reelkeep-fuzz-XXXXXX";
        dir = std::string(::mkdtemp(pattern)) + "/";
        PrepareProgram(program, dir);
        program.state.TapeDevicePath = dir + "vtape/";
        program.tape.Unattended = true;
        VirtualDrive(dir + "vtape/").EnsureCreated(2);
    }

    // Starts every input from the same state.
    void Reset() {
        program.state.CancelFlag = false;
        program.tape = TapeState{};
        program.tape.Unattended = true;
        host.SetLines(Shown::ProtocolLog, {});
        SetMailBody(program.host, program.state, {});
        // The log grows with every input; it starts empty each time.
        std::ofstream(program.state.LogPath, std::ios::trunc);
    }
};

inline void WriteBytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace reelkeep::fuzz
