#include "backup/catalog_append.h"

#include "backup/backup_encryption.h"

#include "restore/catalog_file.h"
#include "shell/protocol.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/program_stream.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <cstdio>

namespace reelkeep {
namespace {

int CurrentTapeNumber(const ProgramState& state) {
    return TTapeDescription(state.TapeDescription).TapeNumber();
}

void RefuseAppend(Program& program, const std::string& reason) {
    program.state.CancelFlag = true;
    const std::string text =
        "Nothing was appended: " + reason + " Clear \"Append\" to start a new tape set.";
    WriteProtocolLine(program, text);
    program.host.MessageBox(text, "Error", MessageKind::Error, Buttons::Ok);
}

} // namespace

bool CarryCatalogForward(Program& program, BackupSession& session) {
    if (!AppendKeepsEncryption(program,
                               [&program](const std::string& why) { RefuseAppend(program, why); }))
        return false;
    ProgramStream stream(program);
    const auto located = LocateCatalog(program);
    if (!located) return false; // reported where it failed
    const int tape = CurrentTapeNumber(program.state);

    TapeHandle handle = BeginReadAtPosition(stream, *located);
    if (!handle || program.state.CancelFlag) {
        CloseTape(program.clock, handle, 1);
        return false;
    }
    // The block holds the end of the previous backup in front of the catalog's record; it is
    // written again with the new data behind it.
    const TapeBlockBuffer kept = program.tape.BlockBuffer;
    const bool changedBefore = CurrentTapeNumber(program.state) != tape;
    // Reading the old catalog back is not part of what this backup puts on tape.
    const std::int64_t tapeBytes = program.state.TapeBytes;
    const std::string name =
        changedBefore ? std::string() : ReadFileRecord(program, handle, false, true);
    program.state.TapeBytes = tapeBytes;
    CloseTape(program.clock, handle, 1);
    if (program.state.CancelFlag) return false;
    if (changedBefore || CurrentTapeNumber(program.state) != tape) {
        RefuseAppend(program, "the catalog of this tape set runs across a tape change.");
        return false;
    }
    // The record the end marker points to is the catalog; its work copy becomes the catalog
    // work file of this run.
    const std::string part = FilePartOfName(name);
    const std::string workCopy = program.state.WorkCopyDir + part;
    if (part != program.state.CatalogFileName ||
        std::rename(workCopy.c_str(), program.state.CatalogPath.c_str()) != 0) {
        if (!part.empty() && part != "." && part != "..") std::remove(workCopy.c_str());
        RefuseAppend(program, "the last backup on this tape has no catalog.");
        return false;
    }
    session.catalog.OpenForAppend();

    program.tape.StreamPosition = *located;
    program.tape.StreamPosition.Reserved = 0;
    program.tape.BlockBuffer = kept;
    handle = OpenTape(program);
    if (!handle) return false;
    const TapeCode code = handle->SeekBlock(program.tape.BlockPositionMethod, located->BlockNumber);
    if (code != kTapeOk) ShowTapeErrorBox(program, code);
    CloseTape(program.clock, handle, 1);
    return code == kTapeOk;
}

} // namespace reelkeep
