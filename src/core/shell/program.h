#pragma once

#include "job/job_options.h"
#include "shell/clock.h"
#include "shell/host.h"
#include "shell/program_state.h"
#include "tape/tape_state.h"

#include <string>
#include <vector>

namespace reelkeep {

// The core object behind the main window: the program-wide state plus the host it reports
// to and the clock it reads. Operations of every Part take a Program&.
class Program {
  public:
    Program(Host& host, Clock& clock) : host(host), clock(clock) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Host& host;
    Clock& clock;
    ProgramState state;
    TapeState tape; // drive-derived values and block buffers
    // The backup job: options and lists, as the job file and the controls hold them.
    JobOptions job;
    // The command-line arguments after the program name.
    std::vector<std::string> arguments;
};

} // namespace reelkeep
