/*
 * Installs a callback in the program's tape state that opens the media catalog afresh on each call
 * and marks the set it is handed as gone.
 */
#include "media_catalog/erased_sets.h"

#include "common/errors.h"
#include "media_catalog/media_catalog.h"
#include "media_catalog/run_recorder.h"
#include "shell/protocol.h"
#include "tape/tape_state.h"

namespace reelkeep {

void MarkErasedSetsGone(Program& program) {
    program.tape.SetErased = [&program](double setDate, const std::string& text) {
        std::string error;
        try {
            const auto catalog = OpenMediaCatalog(program.state, error);
            // Without a database there is nothing that could point at the tape.
            if (catalog && catalog->MarkSetGone(setDate, text))
                WriteProtocolLine(program, "The media catalog marks the erased set as gone.");
        } catch (const RunError& failure) {
            // A RunError ends as a protocol line instead of reaching the tape code that called.
            WriteProtocolLine(program, failure.what());
        }
    };
}

} // namespace reelkeep
