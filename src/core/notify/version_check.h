#pragma once

#include "job/job_options.h"
#include "shell/program.h"

#include <atomic>
#include <string>

namespace reelkeep {

inline const std::string kVersionFilePath = "attachments/Reelkeep_Version.txt";
inline const std::string kArchiveName = "Reelkeep_2000.zip";
inline const std::string kVersionCheckFailedText =
    "ERROR ! Could not found the requested URL ! Please try again";
inline const std::string kVersionCurrentText = "Your Version of Reelkeep is the current Version!";

// The program's own version, the one the About box shows and the check compares.
std::string ProgramVersion();

// The update server's base address, ending with "/": REELKEEP_UPDATE_URL when set, else the
// address the build was configured with.
std::string UpdateServerAddress();
// The download page and the program archive on the update server.
std::string DownloadPageAddress();
std::string ArchiveAddress();

// The proxy of the check: server text as typed ("" for none), port 0 for none.
struct HttpProxy {
    std::string server;
    int port = 0;
};

struct HttpLimits {
    long connectSeconds = 15;
    long transferSeconds = 60;
};

// The most of the version file that is read.
constexpr std::size_t kVersionFileLimit = 64 * 1024;

// The answer to the GET of the version file: its text (at most kVersionFileLimit bytes), or
// why there is none.
struct VersionFetch {
    bool ok = false;
    std::string text;
    std::string failure;
};
// Touches no Program: the window runs it on a thread of its own. Setting `cancel` (from any
// thread) ends the transfer within about a second, as a failed one.
VersionFetch FetchVersionFile(const std::string& serverAddress, const HttpProxy& proxy,
                              const HttpLimits& limits = {},
                              const std::atomic<bool>* cancel = nullptr);

enum class VersionVerdict {
    Current,   // the first line is this program's version, letter for letter
    Different, // any other first line, newer or older
    Nothing,   // an empty version file: nothing to say
    Failed,    // the request failed
};
VersionVerdict JudgeVersion(const VersionFetch& fetch);

// "Check for newer Versions": fetches the version file through the job's proxy and tells the
// user: a message when current or when the request failed, the "Reelkeep Live Update" dialog
// with both versions when the file names another one, nothing for an empty file.
VersionVerdict CheckForNewerVersion(Host& host, JobOptions& job);
// The proxy the job names for the check.
HttpProxy JobHttpProxy(const JobOptions& job);
// The same telling for a fetch already made.
VersionVerdict ShowVersionCheck(Host& host, const VersionFetch& fetch);

} // namespace reelkeep
