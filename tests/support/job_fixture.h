#pragma once

#include "common/ini_file.h"
#include "job/job_options.h"
#include "scoped_env.h"
#include "scripted_host.h"
#include "shell/program.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace reelkeep::test {

// A program whose job file is "jobs.job" in a fresh directory, with the user's secret key
// kept in that directory too.
class JobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        configHome_.emplace("XDG_CONFIG_HOME", dir / "config");
        program.state.ProgramDir = dir.path();
        program.state.JobFileName = dir / "jobs.job";
    }
    void TearDown() override { configHome_.reset(); }

    // One value of a job file as the program reads it back.
    std::string Key(const std::string& file, const std::string& section, const std::string& key) {
        return IniFile::Load(file).ReadString(section, key, "<missing>");
    }

    TempDir dir;
    ScriptedHost host;
    TestClock clock;
    Program program{host, clock};

  private:
    std::optional<ScopedEnv> configHome_;
};

} // namespace reelkeep::test
