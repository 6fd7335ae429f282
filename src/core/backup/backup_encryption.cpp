/*
 * Settles whether a run encrypts and which key check its tape set carries. PrepareEncryptedBackup
 * must come first, as it leaves the passphrase in the program state; a new set or an append then
 * reads it there to choose KeyCheckToWrite. An empty TapePassphrase stands for an unencrypted run,
 * so Run clears it before each backup.
 */
#include "backup/backup_encryption.h"

#include "backup/backup_run.h"
#include "job/job_options.h"
#include "job/tape_passphrase.h"
#include "packing/zip_encryption.h"
#include "shell/protocol.h"
#include "tape/tape_state.h"

namespace reelkeep {

bool PrepareEncryptedBackup(Program& program, BackupSession& session) {
    const JobOptions& job = program.job;
    // The first line alone decides, just as Run picks the disk image path by it.
    if (!job.IncludeList.empty() && IsDiskLine(job.IncludeList.front())) {
        ShowErrorBox(program, "Disk images are not encrypted: clear \"Encrypt\" on the Options "
                              "page to back up a disk.");
        return false;
    }
    std::string problem;
    const auto passphrase = TapeSetPassphrase(program.host, job, "", problem);
    if (!passphrase) {
        ShowErrorBox(program, "\"Encrypt\" is on, but there is no passphrase: " + problem +
                                  " Enter a passphrase or a key file on the Options page.");
        return false;
    }
    program.state.TapePassphrase = *passphrase;
    session.Passphrase = std::make_shared<const std::string>(*passphrase);
    // Must precede the next line, which forces packing on: read afterwards, the job's setting
    // would be lost and StoreOnly always false.
    session.StoreOnly = !session.Softcompression;
    session.Softcompression = true;
    return true;
}

void ChooseKeyCheckOfNewSet(Program& program) {
    program.tape.KeyCheckToWrite.reset();
    if (!program.state.TapePassphrase.empty())
        program.tape.KeyCheckToWrite = MakeSetKeyCheck(program.state.TapePassphrase);
}

bool AppendKeepsEncryption(Program& program,
                           const std::function<void(const std::string&)>& refuse) {
    const auto& read = program.tape.KeyCheckRead;
    const std::string& passphrase = program.state.TapePassphrase;
    if (passphrase.empty() && read) {
        refuse("this tape set is encrypted; turn \"Encrypt\" on to append to it.");
        return false;
    }
    if (!passphrase.empty() && !read) {
        refuse("this tape set is not encrypted, and an encrypted backup does not mix with it.");
        return false;
    }
    // Past the two checks above, a key check and a passphrase are either both present or both
    // absent.
    if (read && !SetKeyCheckOpens(*read, passphrase)) {
        refuse("the passphrase does not open this tape set.");
        return false;
    }
    // An append carries on the set's own key check, or none for an unencrypted set, instead of
    // making a new one.
    program.tape.KeyCheckToWrite = read;
    return true;
}

} // namespace reelkeep
