#include "backup/file_inclusion.h"
#include "job/job_options.h"

namespace reelkeep {

bool FileIsIncluded(const ProgramState& s, const JobOptions& job, const std::string& path) {
    // Anywhere in the path, not only at its start: a work directory reached through another
    // include line (a bind mount, a copy of the program directory) is left out as well.
    if (!s.WorkDir.empty() && path.find(s.WorkDir) != std::string::npos)
        return path == s.CatalogPath || path == s.HeaderPath;
    bool included = true;
    for (const std::string& line : job.ExcludeList)
        if (!line.empty() && path.compare(0, line.size(), line) == 0) included = false;
    return included;
}

} // namespace reelkeep
