/*
 * Writes the protocol to three places in step: the log file, the protocol page and the mail text.
 * WriteProtocolLine is the one path for new lines; framed lines and error blocks are built from
 * it. It first gives out held reports, so they come before the line that follows them.
 */
#include "shell/protocol.h"

#include "common/date_time.h"
#include "common/errors.h"
#include "common/text.h"
#include "common/text_file.h"
#include "shell/busy_cursor.h"
#include "shell/shown_lists.h"

#include <cerrno>
#include <cstdio>
#include <utility>

namespace reelkeep {

void GiveHeldReports(ProgramState& state) {
    // With nothing held this returns at once, which also ends the recursion: while the reports are
    // given out the member is empty, so the lines they write do not call it again.
    if (!state.GiveHeldReports) return;
    // The held reports write protocol lines of their own.
    const std::function<void()> give = std::exchange(state.GiveHeldReports, nullptr);
    // The destructor puts the function back even when a report throws, so later lines still find
    // it.
    struct Restore {
        ProgramState& state;
        const std::function<void()>& give;
        ~Restore() { state.GiveHeldReports = give; }
    } restore{state, give};
    give();
}

void WriteProtocolLine(Program& program, const std::string& line) {
    GiveHeldReports(program.state);
    // Names in a line may come from a tape: one protocol line stays one line.
    const std::string text = EscapeControls(line);
    const std::string& path = program.state.LogPath;
    // The log must exist: it is created at start, and a deleted log is an error.
    std::FILE* file = std::fopen(path.c_str(), "r+");
    if (file == nullptr)
        throw RunError("Cannot write the protocol file " + path + ": " + SystemErrorText(errno));
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = ok && std::fputc('\n', file) != EOF;
    // Kept now because the pumping and closing below may change errno.
    const int writeError = errno;
    PumpMessages(program.host, 1);
    // fclose writes out buffered text, so a full disk may show up only here. It stands first in
    // the expression so that the file is closed even after a failed write.
    ok = (std::fclose(file) == 0) && ok;
    if (!ok)
        throw RunError("Cannot write the protocol file " + path + ": " +
                       SystemErrorText(writeError ? writeError : errno));
    program.host.AppendLine(Shown::ProtocolLog, text);
    AppendMailLine(program.host, program.state, text);
    PumpMessages(program.host, 1);
}

void WriteFramedLine(Program& program, const std::string& text) {
    for (const std::string& line :
         {std::string(), kSeparatorLine, std::string(), text, std::string()})
        WriteProtocolLine(program, line);
}

void ShowErrorBox(Program& program, const std::string& systemText) {
    // Set before the first write, so the run is cancelled even if the protocol cannot be written
    // and throws.
    program.state.CancelFlag = true;
    WriteProtocolLine(program, "");
    WriteProtocolLine(program, kSeparatorLine);
    WriteProtocolLine(program, "");
    WriteProtocolLine(program,
                      "Error: " + FormatDateTime(program.clock.Now()) + " : " + systemText);
    WriteProtocolLine(program, kSeparatorLine);
    program.host.MessageBox(systemText, "Error", MessageKind::Error, Buttons::Ok);
}

void LoadProtocol(Host& host, ProgramState& state) {
    BusyCursorScope busy(host);
    // The file is read before SetLines is called, so a failed read throws with the page untouched.
    host.SetLines(Shown::ProtocolLog, ReadTextLines(state.LogPath));
}

void ClearProtocol(Host& host, ProgramState& state) {
    BusyCursorScope busy(host);
    host.SetLines(Shown::ProtocolLog, {});
    WriteTextLines(state.LogPath, {});
}

} // namespace reelkeep
