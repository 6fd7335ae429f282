/*
 * Adapts the generic tape stream to one running program by turning its callbacks into calls on
 * that program's state, host window and drive functions. The class adds no state beyond a
 * reference to the program, which must outlive it, so short-lived streams over the same program
 * share one cancel flag and one byte count.
 */
#include "tape/program_stream.h"

#include "common/name_code_page.h"
#include "shell/busy_cursor.h"
#include "tape/drive_access.h"
#include "tape/tape_change.h"
#include "tape/tape_description.h"

namespace reelkeep {

ProgramStream::ProgramStream(Program& program) : TapeStream(program.tape), program_(program) {}

bool ProgramStream::Cancelled() const {
    return program_.state.CancelFlag;
}

void ProgramStream::KeepResponsive(int rounds) {
    PumpMessages(program_.host, rounds);
}

void ProgramStream::ReportTapeFailure(TapeCode code) {
    ShowTapeErrorBox(program_, code);
}

void ProgramStream::ChangeTapeOnWrite(TapeHandle& handle) {
    // The qualifier is needed: without it the name would find this one-argument member and the
    // call would not compile.
    reelkeep::ChangeTapeOnWrite(program_, handle);
}

bool ProgramStream::ChangeTapeAtEarlyWarning(TapeHandle& handle) {
    return reelkeep::ChangeTapeAtEarlyWarning(program_, handle);
}

void ProgramStream::ChangeTapeOnRead(TapeHandle& handle) {
    reelkeep::ChangeTapeOnRead(program_, handle);
}

int ProgramStream::TapeNumber() const {
    // Worked out anew at each call, so a description replaced in the state counts at once.
    return TTapeDescription(program_.state.TapeDescription).TapeNumber();
}

TapeHandle ProgramStream::OpenDrive() {
    return OpenTape(program_);
}

void ProgramStream::CloseDrive(TapeHandle& handle, int ms) {
    CloseTape(program_.clock, handle, ms);
}

bool ProgramStream::RewindDrive() {
    return RewindTape(program_);
}

void ProgramStream::ShowStep(const std::string& text) {
    program_.host.SetText(Shown::StatusLine, text);
}

std::string ProgramStream::DecodeName(const std::string& name) const {
    return NameFromTape(name, program_.state.NameCodePage);
}

void ProgramStream::CountRecord(std::int64_t bytes) {
    // The total goes on across streams; nothing here sets it back to zero.
    program_.state.TapeBytes += bytes;
}

void ProgramStream::ShowRecord(const std::string& name) {
    program_.host.SetText(Shown::StatusLine, name);
}

} // namespace reelkeep
