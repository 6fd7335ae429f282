/*
 * Builds a tape description from a header file stored as a record at the start of the tape.
 * ReadHeaderFileDescription rewinds, reads the first block into the shared buffer, has
 * ReadFileRecord restore the record and parses the text and the date from its first two lines. The
 * result stays all zero when no such record is found, while an unreadable file or date leaves as a
 * RunError. The restored copy is deleted whether parsing succeeds or throws.
 */
#include "common/byte_units.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "common/text.h"
#include "shell/busy_cursor.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/record_work_copy.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

namespace reelkeep {
namespace {

// The date and time line of "header.tap", in the system's date and time format.
double ParseHeaderDate(const std::string& text) {
    // A format counts only when it uses up the whole text, so a line with an unreadable time is
    // not accepted for its date alone. Each try starts from a zeroed tm: nothing is left over from
    // a failed one, and "%x" alone gives midnight.
    for (const char* format : {"%x %X", "%Y-%m-%d %H:%M:%S", "%d.%m.%Y %H:%M:%S", "%x"}) {
        std::tm tm{};
        const char* end = ::strptime(text.c_str(), format, &tm);
        if (end != nullptr && *end == '\0')
            return DateTimeFromLocal(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                     tm.tm_min, tm.tm_sec);
    }
    throw RunError("'" + text + "' is not a valid date and time");
}

// One line of "header.tap", of which at most `limit` characters are kept; the rest of the
// line is passed over, so a huge record from a foreign tape is never held in memory.
std::string ReadLineCut(std::istream& in, std::size_t limit) {
    // One character beyond the limit is kept so that the carriage return of a full line is still
    // seen: 255 characters plus the return are held as 256 and come out as 255.
    std::string line;
    for (char c; in.get(c) && c != '\n';)
        if (line.size() <= limit) line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > limit) line.resize(limit);
    return line;
}

} // namespace

std::array<std::uint8_t, 272> ReadHeaderFileDescription(Program& program) {
    std::array<std::uint8_t, 272> head{};
    PumpMessages(program.host, 10);
    if (!RewindTape(program)) return head;
    PumpMessages(program.host, 10);
    BusyCursorScope busy(program.host);
    program.host.SetText(Shown::StatusLine, "Loading Tape Description");
    PumpMessages(program.host, 10);
    TapeHandle handle = OpenTape(program);
    PumpMessages(program.host, 10);
    std::string name;
    if (handle) {
        TapeState& tape = program.tape;
        // Sets the stream up by hand for ReadFileRecord: first block in the buffer, offset 0, the
        // drive's own block number. A read error is only noted in LastError and does not end the
        // function here.
        if (const TapeCode code = handle->ReadBlock(tape.BlockBuffer.data()); code != kTapeOk)
            tape.LastError = code;
        tape.StreamPosition.FillOffset = 0;
        tape.StreamPosition.BlockNumber = GetTapeBlock(program.host, program.tape, handle.get());
        PumpMessages(program.host, 1);
        name = ReadFileRecord(program, handle, false, false);
        PumpMessages(program.host, 10);
        program.host.SetValue(Shown::RestoredMegabytes,
                              static_cast<double>(program.state.TapeBytes / kMebibyte));
    }

    // The record landed under its own file part, which may be written in capitals.
    const std::string headerPath =
        name.empty() ? program.state.HeaderPath : program.state.WorkCopyDir + FilePartOfName(name);
    try {
        // The stored name may carry a directory and capitals, so only its file part is compared,
        // in lower case; HeaderFileName has to be lower case itself to match.
        if (!name.empty() && LowerAscii(FilePartOfName(name)) == program.state.HeaderFileName) {
            std::ifstream file(headerPath, std::ios::binary);
            if (!file) throw RunError("Cannot open file " + headerPath);
            const std::string text = ReadLineCut(file, 255);
            const std::string date = ReadLineCut(file, 255);
            TTapeDescription description;
            description.SetDescriptionText(text);
            description.SetSetDate(ParseHeaderDate(date));
            // 255 stands for an unknown tape number; BackupSetText then leaves out the "tape N of"
            // part.
            description.SetTapeNumber(255);
            std::copy_n(description.bytes().begin(), head.size(), head.begin());
            program.host.SetText(Shown::StatusLine, "Tape description loaded");
            program.tape.HeaderFileTape = true;
            PumpMessages(program.host, 10);
        } else {
            program.host.SetText(
                Shown::StatusLine,
                "Tape description not found! Perhaps Tape was not used with Reelkeep before !");
        }
    } catch (...) {
        // The parsing above can throw with the drive open and the copy on disk, so both are dealt
        // with before the error goes on.
        CloseTape(program.clock, handle, 10);
        std::remove(headerPath.c_str());
        throw;
    }
    CloseTape(program.clock, handle, 10);
    std::remove(headerPath.c_str());
    return head;
}

} // namespace reelkeep
