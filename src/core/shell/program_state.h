#pragma once

#include "common/byte_units.h"
#include "shell/owner_lock.h"
#include "shell/tree_model.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // Work copies of stored files, in a directory of their own so that no stored name can
    // take the place of the catalog, zip or header work file.
    std::string WorkCopyDir; // WorkDir + "files/"
    std::string JobFileName;
    std::string LogPath;

    bool JobLoading = false;
    bool BackupRunning = false;
    bool CancelFlag = false;
    // Set while a run holds reports back (verdicts of files compared by another thread): gives
    // them out before any other protocol line is written, so the protocol keeps its order.
    std::function<void()> GiveHeldReports;

    std::int64_t SourceBytes = 0;
    std::int64_t TapeBytes = 0;
    std::int64_t RestoredBytes = 0;
    std::int64_t FilesProcessed = 0;
    // Files of the last backup that were meant to be saved but are not (read errors, names
    // or sizes the format cannot hold, a failed tape write).
    std::int64_t FilesNotSaved = 0;
    double RunStartTime = 0.0;
    // Threads a backup reads and packs files with while the tape is written: -1 one per core,
    // 0 none (every file is read on the run thread when its turn comes).
    int ReadAheadWorkers = -1;

    // A restore keeps a file that is damaged on tape or changed while it was saved beside its
    // target as NAME.damaged for the user to judge, instead of dropping it.
    bool KeepDamaged = false;

    // A verify run started from the Verify page or "reelkeep verify --against" compares the
    // tape's files with where a restore to this directory put them; empty: with the files at
    // their own places.
    std::string VerifyAgainst;

    // The code page that names on tapes written on Windows are read in (the job's "Name Code
    // Page", or the command line's --name-codepage for one run); see NameFromTape.
    std::string NameCodePage = "cp1252";

    // Packed records of at most this many bytes are unpacked in memory by a verify and a
    // restore; larger ones through the zip work file.
    std::uint64_t MemoryUnpackLimit = 64 * kMebibyte;
    // A backup stores a file of more than this many bytes as part records; 0: as many as one
    // record can hold (smaller limits keep tests of part records small).
    std::uint64_t RecordPartLimit = 0;
    // A large file's zip is held in memory up to this many bytes while it is packed; the rest
    // is spooled to the work directory.
    std::size_t PackMemoryLimit = 64 * kMebibyte;
    // How the free bytes of a directory are found out (0 or an errno); empty: statvfs.
    std::function<int(const std::string& directory, std::uint64_t& freeBytes)> FreeSpaceOf;

    // The passphrase of the encrypted tape set being written or read; empty: none known. Held
    // in memory only: never shown, written to the protocol or handed to another program.
    std::string TapePassphrase;

    // Raw 296 bytes of block 0 of the inserted tape.
    std::array<std::uint8_t, 296> TapeDescription{};
    bool DescriptionValid = false;

    // The tape device chosen on the command line (--tape); empty: REELKEEP_TAPE, /dev/nst0 or
    // the virtual drive in ProgramDir.
    std::string TapeDevicePath;
    // Why the drive the user named cannot be used (nothing there, a directory that is no
    // drive): said once at start, after which the start reads nothing from it.
    std::string NamedDriveProblem;

    // Set while a run or a tape command holds the drive; a second one is refused.
    std::string DriveHolder;

    // The hard-disk dialog picks a restore target (else a backup source), and the target
    // disk line it chose for a disk image tape (Shown::TargetDiskField).
    bool RestoreTargetMode = false;
    std::string DiskRestoreTarget;

    // What a restore takes: its entries, or the source disk line of a disk image tape. Shown
    // on the "Restore" page, where the user's edits come back into it (shell/shown_lists.h).
    std::vector<std::string> RestoreList;
    // The catalog tree the restore list is chosen from; null while none is loaded.
    std::shared_ptr<const TreeModel> RestoreTree;
    // The protocol mail's text: the protocol lines since the last run began. Shown on the
    // "Email" page, where the user's edits come back into it.
    std::vector<std::string> MailBody;

    // Why the last protocol mail did not go out; empty after one that did.
    std::string MailFailure;

    // A drive or work directory held by someone else refused a run or command.
    bool OwnerRefused = false;

    // The program directory's run lock: only its holder creates, cleans or deletes work files.
    // Nested runs (a verify inside a backup) share it.
    std::unique_ptr<OwnerLock> WorkDirLock;
    int WorkDirDepth = 0;
};

} // namespace reelkeep
