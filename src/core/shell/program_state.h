#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace reelkeep {

// The program-wide state the main window owns: directories, work files, counters, flags.
struct ProgramState {
    std::string ProgramDir; // ends with "/"
    std::string WorkDir;    // ProgramDir + "worker/"
    std::string CatalogFileName;
    std::string HeaderFileName;
    std::string CatalogPath;
    std::string HeaderPath;
    std::string ZipPath; // WorkDir + "rk_backup.zip"
    std::string JobFileName;
    std::string LogPath;

    bool JobLoading = false;
    bool BackupRunning = false;
    bool CancelFlag = false;

    std::int64_t SourceBytes = 0;
    std::int64_t TapeBytes = 0;
    std::int64_t RestoredBytes = 0;
    std::int64_t FilesProcessed = 0;
    double RunStartTime = 0.0;

    // Raw 296 bytes of block 0 of the inserted tape.
    std::array<std::uint8_t, 296> TapeDescription{};
    bool DescriptionValid = false;

    // The tape device chosen on the command line (--tape); empty: REELKEEP_TAPE, /dev/nst0 or
    // the virtual drive in ProgramDir.
    std::string TapeDevicePath;

    // Set while a run or a tape command holds the drive; a second one is refused.
    std::string DriveHolder;

    // The hard-disk dialog picks a restore target (else a backup source), and the target
    // disk line it chose for a disk image tape (the restore page's Edit8).
    bool RestoreTargetMode = false;
    std::string DiskRestoreTarget;

    // Why the last protocol mail did not go out; empty after one that did.
    std::string MailFailure;
};

} // namespace reelkeep
