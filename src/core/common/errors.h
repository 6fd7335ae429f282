#pragma once

#include <stdexcept>
#include <string>

namespace reelkeep {

// A failure the running handler cannot go on from (a log file that cannot be written, a job
// file that cannot be saved, ...). It ends the handler; the host shows its text in an error box.
class RunError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The system's text for an errno value.
std::string SystemErrorText(int error);

} // namespace reelkeep
