/*
 * Changes a list, tree or mail text in ProgramState and then passes the same change to the host,
 * so the state and the screen stay in step. Setters replace the whole content, the append
 * functions add one line.
 */
#include "shell/shown_lists.h"

namespace reelkeep {

void SetRestoreList(Host& host, ProgramState& state, std::vector<std::string> lines) {
    state.RestoreList = std::move(lines);
    host.SetLines(Shown::RestoreList, state.RestoreList);
}

void AppendRestoreEntry(Host& host, ProgramState& state, const std::string& entry) {
    state.RestoreList.push_back(entry);
    host.AppendLine(Shown::RestoreList, entry);
}

void SetRestoreTree(Host& host, ProgramState& state, std::shared_ptr<const TreeModel> tree) {
    // The state takes its share first, because `tree` may be empty after the move below.
    state.RestoreTree = tree;
    host.SetTree(Shown::RestoreTree, std::move(tree));
}

void SetMailBody(Host& host, ProgramState& state, std::vector<std::string> lines) {
    state.MailBody = std::move(lines);
    host.SetLines(Shown::MailBody, state.MailBody);
}

void AppendMailLine(Host& host, ProgramState& state, const std::string& line) {
    state.MailBody.push_back(line);
    host.AppendLine(Shown::MailBody, line);
}

} // namespace reelkeep
