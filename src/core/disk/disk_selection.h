#pragma once

#include "disk/disk_geometry.h"
#include "disk/disk_usage.h"
#include "disk/partition_table.h"
#include "shell/program.h"

#include <optional>
#include <string>
#include <vector>

namespace reelkeep {

inline const std::string kRootDiskText =
    "This Disk contains the Root Directory and can not be selected!";
inline const std::string kWorkDiskText =
    "This Disk contains the Reelkeep Work Directory and can not be selected!";
inline const std::string kSelectTargetText = "Please select the target Disk for restoring !";

// What the dialog shows of one disk.
struct DiskView {
    std::string Path;
    std::optional<TDiskGeometry> Geometry; // cylinder geometry; nothing when unreadable
    std::vector<PartitionRow> Rows;
    std::string Error; // why the geometry or the partition table could not be read
};

// Reads the geometry and the partition table of disk `number`.
DiskView ReadDiskView(int number);

// The geometry panel as lines: "Cylinder:" ... "Capacity:".
std::vector<std::string> GeometryPanelLines(const TDiskGeometry& geometry);

// Why a disk in use must not be overwritten: "This Disk is in use by /dev/loop1 (mounted on
// /mnt) and can not be selected! ...", or the mounted-file-system text for the disk itself.
std::string DiskUseRefusal(const DiskUse& use);

// Why the disk must not be overwritten: it holds the root directory or the work directory, or
// it is in use (FindDiskUse: a mount, swap, a loop device, device mapper, RAID or any other
// holder; or its use can not be told). Nothing when it may.
std::optional<std::string> RestoreTargetRefusal(const DiskMembers& disk,
                                                const std::string& rootDirectory,
                                                const std::string& workDirectory,
                                                const SystemRoots& roots = {});
std::optional<std::string> RestoreTargetRefusal(const std::string& diskPath,
                                                const std::string& rootDirectory,
                                                const std::string& workDirectory);
// The same for the running program: "/" and its work directory.
std::optional<std::string> RestoreTargetRefusal(Program& program, const std::string& diskPath);

// Opens the dialog for a backup source or a restore target, showing disk 0.
void OpenDiskSelection(Host& host, ProgramState& state, bool restoreTarget);

// "OK" with disk `number`: a backup source replaces the include list with its disk line and
// clears "Append" and "Verify after Backup"; a restore target that is not refused becomes
// the restore page's target disk. True when the dialog closes.
bool ConfirmDiskSelection(Program& program, int number);

// "Cancel": a restore target choice is dropped with the disk tape's source lines.
void CancelDiskSelection(Host& host, ProgramState& state);

// The restore page for a disk image tape: the source disk's geometry in the restore list,
// then the dialog for the target.
void ShowDiskRestoreSource(Host& host, ProgramState& state);

// Forgets a chosen target disk (its field emptied and hidden).
void ForgetDiskRestoreTarget(Host& host, ProgramState& state);

} // namespace reelkeep
