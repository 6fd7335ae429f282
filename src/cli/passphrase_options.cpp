/*
 * Registers the options that name a passphrase's origin while the command line is set up, and
 * turns their parsed values into the program's tape passphrase once the command's action runs.
 */
#include "cli/passphrase_options.h"

#include "common/errors.h"
#include "common/ini_file.h"
#include "job/job_file.h"
#include "job/job_options.h"
#include "job/tape_passphrase.h"

#include <cstdio>

namespace reelkeep::cli {

// CLI11 writes into both strings while parsing, so the caller must keep the returned pointer alive
// until then.
std::shared_ptr<PassphraseSource> AddPassphraseOptions(CLI::App& command) {
    auto source = std::make_shared<PassphraseSource>();
    command
        .add_option("--job", source->jobFile,
                    "Job file whose passphrase (or key file) opens an encrypted tape set")
        ->option_text("JOB");
    // excludes() looks up --job by name, so that option has to be added first.
    command
        .add_option("--key-file", source->keyFile,
                    "File whose first line is the passphrase of an encrypted tape set")
        ->option_text("PATH")
        ->excludes("--job");
    return source;
}

bool TakePassphrase(Program& program, const PassphraseSource& source) {
    std::string problem;
    std::string passphrase;
    if (!source.keyFile.empty()) {
        passphrase = ReadKeyFile(source.keyFile, problem).value_or("");
    } else if (!source.jobFile.empty()) {
        if (!IsJobFile(source.jobFile)) {
            std::fprintf(stderr, "Error: %s is not a job file.\n", source.jobFile.c_str());
            return false;
        }
        try {
            JobOptions job;
            ReadJobOptions(IniFile::Load(source.jobFile), job);
            passphrase = JobPassphrase(job, problem);
            if (passphrase.empty() && problem.empty())
                problem = "The job " + source.jobFile + " has no passphrase and no key file.";
        } catch (const RunError& error) {
            // The throw left the passphrase empty, so the shared check below reports this text.
            problem = error.what();
        }
    } else {
        // With neither option given, TapePassphrase stays untouched and the command goes on.
        return true;
    }
    if (passphrase.empty()) {
        std::fprintf(stderr, "Error: %s\n", problem.c_str());
        return false;
    }
    program.state.TapePassphrase = passphrase;
    return true;
}

} // namespace reelkeep::cli
