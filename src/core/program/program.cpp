/*
 * Owns the tape state and job options that the rest of the program reaches through `tape` and
 * `job`.
 */
#include "shell/program.h"

#include "job/job_options.h"
#include "tape/tape_state.h"

namespace reelkeep {

Program::Program(Host& host, Clock& clock)
    : host(host), clock(clock), tapeState_(std::make_unique<TapeState>()),
      jobOptions_(std::make_unique<JobOptions>()), tape(*tapeState_), job(*jobOptions_) {}

Program::~Program() = default;

} // namespace reelkeep
