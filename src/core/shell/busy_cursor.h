#pragma once

#include "shell/host.h"

namespace reelkeep {

Cursor BeginBusyCursor(Host& host);
void EndBusyCursor(Host& host, Cursor cursor);
void PumpMessages(Host& host, int rounds);
void PumpAllMessages(Host& host);

// Brackets a long operation with the busy cursor, also when it ends by an exception.
class BusyCursorScope {
  public:
    explicit BusyCursorScope(Host& host) : host_(host), previous_(BeginBusyCursor(host)) {}
    ~BusyCursorScope() { EndBusyCursor(host_, previous_); }
    BusyCursorScope(const BusyCursorScope&) = delete;
    BusyCursorScope& operator=(const BusyCursorScope&) = delete;

  private:
    Host& host_;
    Cursor previous_;
};

} // namespace reelkeep
