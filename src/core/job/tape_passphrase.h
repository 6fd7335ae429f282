#pragma once

#include "job/job_options.h"
#include "shell/host.h"

#include <optional>
#include <string>

namespace reelkeep {

// The passphrase in a key file: its first line, without the line end. Nothing when the file
// cannot be read or its first line is empty; `problem` then says why.
std::optional<std::string> ReadKeyFile(const std::string& path, std::string& problem);

// The passphrase a job gives: its sealed "Passphrase", else the first line of its "Key File".
// Empty when it gives none; `problem` says why one it names cannot be used (a sealed value
// that does not open, a key file that cannot be read).
std::string JobPassphrase(const JobOptions& job, std::string& problem);

// The passphrase of a tape set: `known` when not empty, else the job's, else asked for (the
// terminal without echo, a box in the window). Nothing when none is given; `problem` then says
// why, for a message.
std::optional<std::string> TapeSetPassphrase(Host& host, const JobOptions& job,
                                             const std::string& known, std::string& problem);

} // namespace reelkeep
