#pragma once

#include "job/job_options.h"
#include "shell/program_state.h"

#include <string>

namespace reelkeep {

// True when the file goes to tape. Inside the work directory only the catalog and the
// description work file do; elsewhere a file is left out when its path starts with a line of
// the exclude list (exact bytes, no wildcards: "/tmp/" leaves out the tree, "/tmp" also
// "/tmp2/...").
bool FileIsIncluded(const ProgramState& state, const JobOptions& job, const std::string& path);

} // namespace reelkeep
