/*
 * Gets a wanted tape into the drive by repeating change, look and judge. RequestTape drives the
 * loop through the callbacks of the request, AskForTape puts the question to the operator, and
 * TapeRequestLimit fixes beforehand how many looks are allowed. A cancel is left in CancelFlag for
 * the rest of the run.
 */
#include "tape/tape_request.h"

#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/tape_state.h"

namespace reelkeep {

bool AskForTape(Program& program, const std::string& text) {
    // A cancel already pending before the question is no answer to it: with Ok the request goes
    // on.
    const bool cancelledBefore = program.state.CancelFlag;
    Answer answer = Answer::Ok;
    {
        // The operator may change cartridges from another command meanwhile.
        TapePromptWindow window(program.tape);
        answer = program.host.MessageBox(text, "", MessageKind::Plain, Buttons::Ok);
    }
    PumpMessages(program.host, 1);
    if (answer != Answer::Cancel && (cancelledBefore || !program.state.CancelFlag)) return true;
    program.state.CancelFlag = true;
    WriteProtocolLine(program, "Cancelled by the operator at: " + text);
    return false;
}

int TapeRequestLimit(ProgramState& state, TapeState& tape, bool roundWhenAttended) {
    if (!tape.Unattended && !roundWhenAttended) return 0;
    int size = 0;
    // The probe handle lives only for this statement, so the drive is closed again before the
    // first round.
    if (TapeHandle probe = OpenTapeDevice(state, tape)) size = probe->MagazineSize();
    if (size > 0) return size;
    // A single drive without a loader: asking again changes nothing when nobody answers.
    return tape.Unattended ? 1 : 0;
}

TapeRequestEnd RequestTape(Program& program, const TapeRequest& request) {
    const int limit = TapeRequestLimit(program.state, program.tape, request.roundWhenAttended);
    for (int round = 1;; ++round) {
        if (round > 1 || !request.lookFirst) {
            // With lookFirst, round 1 only judges and the first change comes in round 2.
            const bool firstChange = round == (request.lookFirst ? 2 : 1);
            const TapeStep loaded = firstChange && request.load ? request.load() : TapeStep::Again;
            if (loaded == TapeStep::Stop) return TapeRequestEnd::Stopped;
            if (loaded == TapeStep::Again) {
                if (request.clear && (!firstChange || request.clearBeforeFirstAsk)) request.clear();
                if (!AskForTape(program, request.prompt)) return TapeRequestEnd::Cancelled;
                if (request.afterAsking && request.afterAsking() == TapeStep::Stop)
                    return TapeRequestEnd::Stopped;
            }
            ReadDriveParameters(program);
        }
        const TapeStep found = request.judge();
        if (found == TapeStep::Done) return TapeRequestEnd::Arrived;
        if (found == TapeStep::Stop) return TapeRequestEnd::Stopped;
        // Looks are counted, not changes: a limit of 3 with lookFirst allows two changes, a limit
        // of 1 none.
        if (limit > 0 && round >= limit) return TapeRequestEnd::NotFound;
    }
}

} // namespace reelkeep
