#pragma once

#include "scoped_env.h"
#include "temp_dir.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace reelkeep::test {

// A stand-in for the user's service manager: a script that records every call and answers as
// the test tells it. While it lives, REELKEEP_SYSTEMCTL names it and the user's unit directory
// is inside its temporary directory (XDG_CONFIG_HOME), also for programs the test starts.
class SystemctlStandIn {
  public:
    SystemctlStandIn();

    // The calls so far, one line each, e.g. "--user enable reelkeepservice.service".
    std::vector<std::string> Calls() const;
    // What "is-active" answers, one state per call; the last one stays.
    void SetStates(const std::vector<std::string>& states);
    // What a verb prints and its exit status; `delaySeconds` makes it hang first.
    void SetReply(const std::string& verb, const std::string& text, int status,
                  int delaySeconds = 0);
    // Every call fails as without a user manager (a container, a server without a session).
    void WithoutManager();

    std::string UnitDir() const { return dir_ / "config/systemd/user/"; }
    std::string UnitPath() const { return UnitDir() + "reelkeepservice.service"; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    ScopedEnv program_;
    ScopedEnv config_;
};

} // namespace reelkeep::test
