#pragma once

#include "shell/clock.h"
#include "shell/host.h"
#include "shell/program_state.h"

#include <memory>
#include <string>
#include <vector>

namespace reelkeep {

struct JobOptions;
struct TapeState;

// The core object behind the main window: the program-wide state plus the host it reports
// to and the clock it reads. Operations of every layer take a Program&. The tape and job
// state belong to their own layers: this header only names them, and a file that reads them
// includes tape/tape_state.h or job/job_options.h. The object is put together at the top of
// the core (program/program.cpp), which knows every layer.
class Program {
  public:
    Program(Host& host, Clock& clock);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    Host& host;
    Clock& clock;
    ProgramState state;

  private:
    std::unique_ptr<TapeState> tapeState_;
    std::unique_ptr<JobOptions> jobOptions_;

  public:
    TapeState& tape; // drive-derived values and block buffers
    // The backup job: options and lists, as the job file and the controls hold them.
    JobOptions& job;
    // The command-line arguments after the program name.
    std::vector<std::string> arguments;
};

} // namespace reelkeep
