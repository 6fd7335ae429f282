#pragma once

#include "shell/program.h"

namespace reelkeep {

Cursor BeginBusyCursor(Program& program);
void EndBusyCursor(Program& program, Cursor cursor);
void PumpMessages(Program& program, int rounds);
void PumpAllMessages(Program& program);

// Brackets a long operation with the busy cursor, also when it ends by an exception.
class BusyCursorScope {
  public:
    explicit BusyCursorScope(Program& program)
        : program_(program), previous_(BeginBusyCursor(program)) {}
    ~BusyCursorScope() { EndBusyCursor(program_, previous_); }
    BusyCursorScope(const BusyCursorScope&) = delete;
    BusyCursorScope& operator=(const BusyCursorScope&) = delete;

  private:
    Program& program_;
    Cursor previous_;
};

} // namespace reelkeep
