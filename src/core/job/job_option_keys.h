#pragma once

#include "job/job_options.h"

#include <string>

namespace reelkeep {

// Sets one option of the job by its job-file key ("Short Protocoll", "Hour", "Monday",
// "Restore Path" ...), as the window's control would: a number key takes a whole number in
// its control's range, a check box 0 or 1. Gives an error text when the key is unknown or the
// value does not fit; the job is then unchanged.
std::string SetJobOption(JobOptions& job, const std::string& key, const std::string& value);

} // namespace reelkeep
