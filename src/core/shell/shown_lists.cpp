#include "shell/shown_lists.h"

namespace reelkeep {

void SetRestoreList(Program& program, std::vector<std::string> lines) {
    program.state.RestoreList = std::move(lines);
    program.host.SetLines(Shown::RestoreList, program.state.RestoreList);
}

void AppendRestoreEntry(Program& program, const std::string& entry) {
    program.state.RestoreList.push_back(entry);
    program.host.AppendLine(Shown::RestoreList, entry);
}

void SetRestoreTree(Program& program, std::shared_ptr<const TreeModel> tree) {
    program.state.RestoreTree = tree;
    program.host.SetTree(Shown::RestoreTree, std::move(tree));
}

void SetMailBody(Program& program, std::vector<std::string> lines) {
    program.state.MailBody = std::move(lines);
    program.host.SetLines(Shown::MailBody, program.state.MailBody);
}

void AppendMailLine(Program& program, const std::string& line) {
    program.state.MailBody.push_back(line);
    program.host.AppendLine(Shown::MailBody, line);
}

} // namespace reelkeep
