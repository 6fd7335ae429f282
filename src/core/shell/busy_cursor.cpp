#include "shell/busy_cursor.h"

namespace reelkeep {

Cursor BeginBusyCursor(Program& program) {
    const Cursor previous = program.host.CurrentCursor();
    program.host.SetCursor(Cursor::AppStarting);
    PumpMessages(program, 1);
    return previous;
}

void EndBusyCursor(Program& program, Cursor cursor) {
    program.host.SetCursor(cursor);
    PumpMessages(program, 1);
}

void PumpMessages(Program& program, int rounds) {
    if (rounds <= 0) return;
    program.host.PumpMessages(rounds);
}

void PumpAllMessages(Program& program) { program.host.PumpAllMessages(); }

} // namespace reelkeep
