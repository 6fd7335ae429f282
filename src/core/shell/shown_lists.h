#pragma once

#include "shell/program.h"

#include <string>
#include <vector>

namespace reelkeep {

// The restore list and the mail body live in ProgramState; these change them and what the
// host shows of them together. A host where the user edits them writes the edit back into
// the state as it happens.
void SetRestoreList(Program& program, std::vector<std::string> lines);
void AppendRestoreEntry(Program& program, const std::string& entry);
void SetRestoreTree(Program& program, std::shared_ptr<const TreeModel> tree);
void SetMailBody(Program& program, std::vector<std::string> lines);
void AppendMailLine(Program& program, const std::string& line);

} // namespace reelkeep
