#pragma once

#include "shell/host.h"
#include "shell/program_state.h"

#include <string>
#include <vector>

namespace reelkeep {

// The restore list and the mail body live in ProgramState; these change them and what the
// host shows of them together. A host where the user edits them writes the edit back into
// the state as it happens.
void SetRestoreList(Host& host, ProgramState& state, std::vector<std::string> lines);
void AppendRestoreEntry(Host& host, ProgramState& state, const std::string& entry);
void SetRestoreTree(Host& host, ProgramState& state, std::shared_ptr<const TreeModel> tree);
void SetMailBody(Host& host, ProgramState& state, std::vector<std::string> lines);
void AppendMailLine(Host& host, ProgramState& state, const std::string& line);

} // namespace reelkeep
