#pragma once

#include "shell/program.h"

#include <string>

namespace reelkeep {

// 89 minus signs: frames the start of a run, an error and a tape change.
inline const std::string kSeparatorLine(89, '-');

// Gives out now the reports a run holds back (ProgramState::GiveHeldReports); every protocol
// line does so first.
void GiveHeldReports(ProgramState& state);

// Appends one line to the log file (opened and closed for this line), the "Protocoll" page
// and the e-mail body. Throws RunError when the log cannot be written; the memos then stay
// unchanged.
void WriteProtocolLine(Program& program, const std::string& text);

// A line framed as runs begin: empty line, separator, empty line, the text, empty line.
void WriteFramedLine(Program& program, const std::string& text);

// Reports a failed system call: sets CancelFlag, writes the error block to the protocol and
// shows the box captioned "Error". `systemText` is the system's text for the failure.
void ShowErrorBox(Program& program, const std::string& systemText);

// "Load Protocoll": the protocol page shows the whole log file. Throws RunError when the log
// cannot be read; the page then keeps its contents.
void LoadProtocol(Host& host, ProgramState& state);
// "Clear Protocoll": the log file and the page are emptied; the e-mail body is kept.
void ClearProtocol(Host& host, ProgramState& state);

} // namespace reelkeep
