#pragma once

#include "backup/backup_session.h"
#include "shell/program.h"

#include <functional>
#include <string>

namespace reelkeep {

// Readies a backup whose job has "Encrypt" on: takes the passphrase (the job's sealed one, its
// key file's first line, or asked for), has the session pack every file and the catalog as
// encrypted entries (stored where soft compression is off) and keeps the passphrase in
// ProgramState::TapePassphrase for the run and its verify. False when there is no passphrase
// or the include list names a disk; the error box said why and the run ends.
bool PrepareEncryptedBackup(Program& program, BackupSession& session);

// The check value tape 1 of a new set gets: one of the run's passphrase, none for a backup
// without encryption.
void ChooseKeyCheckOfNewSet(Program& program);

// Before an append: the set's encryption and the run's must agree, and the run's passphrase
// must open the set. False after the refusal is shown.
bool AppendKeepsEncryption(Program& program, const std::function<void(const std::string&)>& refuse);

} // namespace reelkeep
