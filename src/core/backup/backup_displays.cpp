/*
 * Turns the backup's running totals into the on-screen counters and the size and rate texts of the
 * protocol. The session remembers the last values shown, so a display is set only when its number
 * changes, and the closing statistics print those remembered values.
 */
#include "backup/backup_displays.h"

#include "common/byte_units.h"

#include <cmath>

namespace reelkeep {

std::string KBytesText(std::uint64_t size) {
    return " <" + std::to_string(size / 1024) + " KBytes> ";
}

void CountSkipped(Host& host, BackupSession& session) {
    ++session.Skipped;
    host.SetValue(Shown::SkippedFiles, static_cast<double>(session.Skipped));
}

void CountProcessed(Host& host, ProgramState& state) {
    const std::int64_t count = ++state.FilesProcessed;
    // A total of 7 leaves the display at 5 until WriteStatistics sets the exact count.
    if (count % 5 == 0) host.SetValue(Shown::BackupFiles, static_cast<double>(count));
}

void ShowTransferDisplays(Program& program, BackupSession& session) {
    const ProgramState& s = program.state;
    const std::int64_t sourceMB = s.SourceBytes / kMebibyte;
    const std::int64_t tapeMB = s.TapeBytes / kMebibyte;
    if (sourceMB != session.ShownSourceMB) {
        session.ShownSourceMB = sourceMB;
        program.host.SetValue(Shown::SourceMegabytes, static_cast<double>(sourceMB));
    }
    if (tapeMB != session.ShownTapeMB) {
        session.ShownTapeMB = tapeMB;
        program.host.SetValue(Shown::TapeMegabytes, static_cast<double>(tapeMB));
    }
    // Clock values are in days; the small addition keeps a difference a hair under a whole second
    // from being floored to one less.
    const double seconds = std::floor((program.clock.Now() - s.RunStartTime) * 86400.0 + 1e-6);
    const std::int64_t elapsed = seconds < 1.0 ? 1 : static_cast<std::int64_t>(seconds);
    // At least one second elapsed keeps this from dividing by zero; 250 MB in 60 s gives 416,
    // shown as 4.16.
    const std::int64_t cents = sourceMB * 100 / elapsed;
    if (cents != session.ShownRateCents) {
        session.ShownRateCents = cents;
        program.host.SetValue(Shown::MegabytesPerSecond, static_cast<double>(cents) / 100.0);
    }
}

std::string RateText(std::int64_t cents) {
    std::string text = std::to_string(cents / 100);
    const std::int64_t fraction = cents % 100;
    if (fraction == 0) return text;
    // Without the padding zero, 1205 would read 12.5 instead of 12.05.
    text += fraction < 10 ? ".0" + std::to_string(fraction) : "." + std::to_string(fraction);
    if (text.back() == '0') text.pop_back();
    return text;
}

} // namespace reelkeep
