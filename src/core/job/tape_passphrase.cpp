/*
 * Finds the passphrase of an encrypted tape set by trying sources in a fixed order: one already
 * known, the job's own, its key file, and last the operator. Each step runs only when those before
 * it gave nothing, and a source that is named but unusable ends the search with `problem` set.
 */
#include "job/tape_passphrase.h"

#include "common/errors.h"
#include "job/password_protection.h"

#include <cerrno>
#include <fstream>

namespace reelkeep {

std::optional<std::string> ReadKeyFile(const std::string& path, std::string& problem) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = "The key file " + path + " cannot be read: " + SystemErrorText(errno) + ".";
        return std::nullopt;
    }
    std::string line;
    std::getline(file, line);
    // A file written with Windows line ends would otherwise add a carriage return to the
    // passphrase.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
        problem = "The key file " + path + " holds no passphrase in its first line.";
        return std::nullopt;
    }
    return line;
}

std::string JobPassphrase(const JobOptions& job, std::string& problem) {
    if (!job.Passphrase.empty()) return job.Passphrase;
    if (!job.PassphraseSealed.empty()) {
        problem = ReadStoredPassword(job.PassphraseSealed).failure;
        return {};
    }
    if (!job.KeyFile.empty()) return ReadKeyFile(job.KeyFile, problem).value_or("");
    return {};
}

std::optional<std::string> TapeSetPassphrase(Host& host, const JobOptions& job,
                                             const std::string& known, std::string& problem) {
    if (!known.empty()) return known;
    if (std::string passphrase = JobPassphrase(job, problem); !passphrase.empty())
        return passphrase;
    // `problem` decides whether to ask, so callers must pass it in empty: a text left from earlier
    // would suppress the question.
    if (!problem.empty()) return std::nullopt;
    std::optional<std::string> asked = host.AskSecret("Passphrase of the encrypted tape set:");
    if (!asked || asked->empty()) {
        problem = "No passphrase was given for the encrypted tape set.";
        return std::nullopt;
    }
    return asked;
}

} // namespace reelkeep
