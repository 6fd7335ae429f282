#pragma once

#include <optional>
#include <string>

namespace reelkeep {

// A host that asks the "Restoredialog" with answers for every remaining file of a run as
// well. A host without it is asked with a plain input box.
class RestoreQuestions {
  public:
    // The target of one file as confirmed or edited, nothing when the file is not restored.
    // With `forAll` the answer holds for every remaining file of the run (a path: each file
    // goes to its offered target; nothing: none is restored).
    struct Confirmation {
        std::optional<std::string> path;
        bool forAll = false;
    };
    virtual Confirmation ConfirmRestoreTarget(const std::string& target) = 0;

  protected:
    ~RestoreQuestions() = default;
};

} // namespace reelkeep
