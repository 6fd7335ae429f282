/*
 * Switches the host to the busy cursor and back, pumping one round of messages after each change;
 * EndBusyCursor needs the cursor that BeginBusyCursor returned.
 */
#include "shell/busy_cursor.h"

namespace reelkeep {

Cursor BeginBusyCursor(Host& host) {
    const Cursor previous = host.CurrentCursor();
    host.SetCursor(Cursor::AppStarting);
    PumpMessages(host, 1);
    return previous;
}

void EndBusyCursor(Host& host, Cursor cursor) {
    host.SetCursor(cursor);
    PumpMessages(host, 1);
}

void PumpMessages(Host& host, int rounds) {
    if (rounds <= 0) return;
    host.PumpMessages(rounds);
}

void PumpAllMessages(Host& host) {
    host.PumpAllMessages();
}

} // namespace reelkeep
