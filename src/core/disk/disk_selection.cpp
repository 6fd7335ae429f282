/*
 * Handles the choice of a disk as backup source or restore target, from reading what the dialog
 * shows to storing the result. OpenDiskSelection sets RestoreTargetMode, and ConfirmDiskSelection
 * and CancelDiskSelection later read it to decide what they change. A source goes into the job's
 * include list as a disk line; a target first has to pass RestoreTargetRefusal and is then kept in
 * DiskRestoreTarget. While a run is in progress, confirming is turned down and cancelling only
 * hides the dialog.
 */
#include "disk/disk_selection.h"

#include "common/errors.h"
#include "disk/disk_list.h"
#include "job/job_file.h"
#include "job/job_lists.h"
#include "shell/busy_state.h"
#include "shell/shown_lists.h"
#include "tape/tape_description.h"

namespace reelkeep {
namespace {

// A held drive counts as well as a backup, so a run that only sets DriveHolder also blocks
// changes.
bool RunInProgress(ProgramState& state) {
    return state.BackupRunning || !state.DriveHolder.empty();
}

} // namespace

// An unknown number or an unreadable size ends early with Error set and no Geometry.
DiskView ReadDiskView(int number) {
    DiskView view;
    const auto path = DiskPath(number);
    if (!path) {
        view.Error = "Harddisk " + std::to_string(number) + " does not exist.";
        return view;
    }
    view.Path = *path;
    const DiskSizeRead size = ReadDiskSize(*path);
    if (!size.size) {
        view.Error = size.error;
        return view;
    }
    view.Geometry = CylinderGeometryOf(*size.size);
    // A failure here leaves the geometry in place, so a view can carry both a geometry and an
    // Error.
    try {
        view.Rows = ReadPartitionRows(*path, size.size->BytesPerSector);
    } catch (const RunError& error) {
        view.Error = error.what();
    }
    return view;
}

std::vector<std::string> GeometryPanelLines(const TDiskGeometry& g) {
    return {"Cylinder: " + std::to_string(g.Cylinders),
            "Tracks per Cylinder: " + std::to_string(g.TracksPerCylinder),
            "Sectors per Track: " + std::to_string(g.SectorsPerTrack),
            "Bytes per Sector: " + std::to_string(g.BytesPerSector),
            "Capacity: " + CapacityText(g)};
}

// Each kind of use ends with the step that frees the disk. Only a mount on the disk itself or its
// partitions names the mount point alone; a mount further up names the device that carries it,
// since that is what has to be unmounted.
std::string DiskUseRefusal(const DiskUse& use) {
    switch (use.Reason) {
    case DiskUse::Kind::Mounted:
        if (use.Direct)
            return "This Disk holds the mounted file system " + use.MountPoint +
                   " and can not be selected! Unmount it first.";
        return "This Disk is in use by " + use.Device + " (" + use.Detail +
               ") and can not be selected! Unmount it first.";
    case DiskUse::Kind::Swap:
        return "This Disk is in use by " + use.Device + " (" + use.Detail +
               ") and can not be selected! Turn the swap off first.";
    case DiskUse::Kind::Held:
        // The choice of verb relies on the detail text beginning with "loop device", as
        // DescribeHolder writes it; a change of that wording there changes the advice here.
        return "This Disk is in use by " + use.Device + " (" + use.Detail +
               ") and can not be selected! " +
               (use.Detail.starts_with("loop device") ? "Detach" : "Release") + " it first.";
    case DiskUse::Kind::Unknown:
        // Leaves the switch for the text below, which gives the reason why the use is not known.
        break;
    }
    return "This Disk can not be selected: whether it is in use can not be told (" + use.Detail +
           ").";
}

std::optional<std::string> RestoreTargetRefusal(const DiskMembers& disk,
                                                const std::string& rootDirectory,
                                                const std::string& workDirectory,
                                                const SystemRoots& roots) {
    // The root and work directory tests come first because such a disk is normally mounted too,
    // and FindDiskUse would then answer with the more general text. When the members could not be
    // collected, the list is empty, both tests give false, and FindDiskUse reports the error as a
    // refusal.
    if (DiskHoldsPath(disk, rootDirectory, roots)) return kRootDiskText;
    if (DiskHoldsPath(disk, workDirectory, roots)) return kWorkDiskText;
    if (const auto use = FindDiskUse(disk, roots)) return DiskUseRefusal(*use);
    return std::nullopt;
}

std::optional<std::string> RestoreTargetRefusal(const std::string& diskPath,
                                                const std::string& rootDirectory,
                                                const std::string& workDirectory) {
    // Collects the members anew from the path, so the answer reflects the system at the time of
    // the call.
    return RestoreTargetRefusal(MembersOfDisk(diskPath), rootDirectory, workDirectory);
}

std::optional<std::string> RestoreTargetRefusal(Program& program, const std::string& diskPath) {
    return RestoreTargetRefusal(diskPath, "/", program.state.WorkDir);
}

void OpenDiskSelection(Host& host, ProgramState& state, bool restoreTarget) {
    // Set before the dialog is shown, because the mode stays in the state until OK or Cancel reads
    // it.
    state.RestoreTargetMode = restoreTarget;
    host.SetValue(Shown::DiskSelector, 0);
    // Shown afresh, so a dialog left open also reads disk 0 again.
    host.SetVisible(Shown::PartitionTable, false);
    host.SetVisible(Shown::PartitionTable, true);
}

bool ConfirmDiskSelection(Program& program, int number) {
    // The dialog is not modal: while a run reads or writes disks it changes nothing.
    if (RunInProgress(program.state)) {
        program.host.ShowMessage("A run is in progress: the disk can be chosen when it ends.");
        return false;
    }
    // The number is looked up again here, since the disk list may have changed while the dialog
    // was open.
    const auto path = DiskPath(number);
    if (!path) {
        program.host.ShowMessage("Harddisk " + std::to_string(number) + " does not exist.");
        return false;
    }
    const std::string line = DiskLine(number);
    if (!program.state.RestoreTargetMode) {
        // The disk line replaces the whole include list, so a disk is not mixed with files in one
        // job.
        SetList(program.host, program.job, JobList::Include, {line});
        // Both options are cleared in the job and in their boxes, so that screen and job agree,
        // and this happens before the job is handed to SaveJobOptions.
        program.job.Append = false;
        program.job.VerifyAfterBackup = false;
        program.host.SetValue(Shown::AppendToSet, 0);
        program.host.SetValue(Shown::VerifyAfterBackupBox, 0);
        SaveJobOptions(program.state, program.job);
        LockLists(program.host);
        program.host.SetVisible(Shown::PartitionTable, false);
        return true;
    }
    // A refused target leaves the dialog open and the earlier target unchanged, so another disk
    // can be picked.
    if (const auto refusal = RestoreTargetRefusal(program, *path)) {
        program.host.ShowMessage(*refusal);
        return false;
    }
    // The target is kept as a disk line, not as a path, so it names a list position that has to be
    // looked up again when it is used.
    program.state.DiskRestoreTarget = line;
    program.host.SetText(Shown::TargetDiskField, line);
    LockLists(program.host);
    program.host.SetVisible(Shown::PartitionTable, false);
    return true;
}

void ForgetDiskRestoreTarget(Host& host, ProgramState& state) {
    state.DiskRestoreTarget.clear();
    host.SetText(Shown::TargetDiskField, "");
    host.SetVisible(Shown::TargetDiskField, false);
}

void CancelDiskSelection(Host& host, ProgramState& state) {
    // Only a restore target choice has something to undo: the source lines and caption set by
    // ShowDiskRestoreSource. For a backup source the include list stays as it was, because only OK
    // changes it.
    if (state.RestoreTargetMode && !RunInProgress(state)) {
        SetRestoreList(host, state, {});
        ForgetDiskRestoreTarget(host, state);
        host.SetText(Shown::RestoreListCaption, "Restore List");
    }
    host.SetVisible(Shown::PartitionTable, false);
}

void ShowDiskRestoreSource(Host& host, ProgramState& state) {
    // The geometry comes from the tape description in the state, so that has to describe the disk
    // image tape before this is called.
    const TDiskGeometry g = TTapeDescription(state.TapeDescription).DiskGeometry();
    host.SetVisible(Shown::TargetDiskField, true);
    host.SetText(Shown::RestoreListCaption, "Source Harddisk");
    SetRestoreList(host, state,
                   {"  Cylinder:\t\t\t" + std::to_string(g.Cylinders),
                    "  Tracks per Cylinder:\t" + std::to_string(g.TracksPerCylinder),
                    "  Sectors per Track:\t\t" + std::to_string(g.SectorsPerTrack),
                    "  Bytes per Sector:\t\t" + std::to_string(g.BytesPerSector),
                    "  Mega Bytes Capacity:\t" + MegabytesText(g)});
    // The message comes before the dialog opens, so the geometry listed above is taken as the
    // source and the dialog as the question for the target.
    host.ShowMessage(kSelectTargetText);
    OpenDiskSelection(host, state, true);
}

} // namespace reelkeep
