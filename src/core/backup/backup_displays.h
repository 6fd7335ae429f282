#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"

#include <cstdint>
#include <string>

namespace reelkeep {

// " <" + size div 1024 + " KBytes> ", the size part of the per-file protocol lines.
std::string KBytesText(std::uint64_t size);

// The skipped files grow by one.
void CountSkipped(Host& host, BackupSession& session);
// The backup's file counter shows FilesProcessed at every fifth file.
void CountProcessed(Host& host, ProgramState& state);
// The source and tape megabytes in whole MiB and the rate in MiB/s, each only when its value
// changes. The rate is the shown MB over the whole seconds since RunStartTime, cut to two
// decimals.
void ShowTransferDisplays(Program& program, BackupSession& session);

// A rate in cents as the shortest decimal text: 1234 -> "12.34", 150 -> "1.5", 0 -> "0".
std::string RateText(std::int64_t cents);

} // namespace reelkeep
