#pragma once

#include "backup_fixture.h"
#include "disk/disk_list.h"
#include "restore/restore_run.h"
#include "shell/shown_lists.h"

#include <string>

namespace reelkeep::test {

// The restore page after the hard-disk dialog chose disk `n` as the target of the image on
// the inserted tape: "Start Restore".
inline RestoreOutcome RestoreOntoDisk(BackupFixture& f, int n) {
    f.program.state.CancelFlag = false;
    f.host.onPump = nullptr;
    f.program.state.DiskRestoreTarget = DiskLine(n);
    SetRestoreList(f.program.host, f.program.state, {"  Cylinder:\t\t\t1"});
    return RestoreSelection(f.program);
}

// True when a message box held `part`.
inline bool MessageSaid(const BackupFixture& f, const std::string& part) {
    for (const auto& text : f.host.MessageTexts())
        if (text.find(part) != std::string::npos) return true;
    return false;
}

} // namespace reelkeep::test
