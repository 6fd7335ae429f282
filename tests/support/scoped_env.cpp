/*
 * The old value is read before the change and kept as an optional, so a variable that was unset is
 * unset again, not left empty.
 */
#include "scoped_env.h"

#include <cstdlib>

namespace reelkeep::test {

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* old = std::getenv(name.c_str())) old_ = old;
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

} // namespace reelkeep::test
