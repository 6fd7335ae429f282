#pragma once

#include <optional>
#include <string>

namespace reelkeep::test {

// Sets an environment variable (unsets it with no value) for the life of the object and puts
// the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

} // namespace reelkeep::test
