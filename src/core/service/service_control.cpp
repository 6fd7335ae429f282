#include "service/service_control.h"

#include "service/systemctl.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace reelkeep {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollPause{200};
// A last question about the state still gets time to be answered when the bound is used up.
constexpr std::chrono::milliseconds kMinimumQueryBound{1000};

std::chrono::milliseconds Left(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// A state is one lower-case word; anything else is the manager's complaint.
bool IsStateWord(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

// Sends `verb` and then reads the state until it is one of `wanted`, a state that ends the
// wait (`final`), or the bound runs out.
ServiceWait ChangeAndWait(const std::string& verb, const std::string& unit,
                          std::chrono::milliseconds bound, const std::vector<std::string>& wanted,
                          const std::vector<std::string>& final) {
    const auto deadline = Clock::now() + bound;
    ServiceWait wait;
    const std::vector<std::string> request = {verb, unit};
    const ProcessRun run = RunSystemctl(request, std::min(bound, kSystemctlCallBound));
    if (!run.Succeeded()) {
        wait.reason = SystemctlFailure(request, run, std::min(bound, kSystemctlCallBound));
        return wait;
    }
    for (;;) {
        std::string reason;
        const std::string state =
            QueryServiceState(unit, std::max(Left(deadline), kMinimumQueryBound), reason);
        if (state.empty()) {
            wait.reason = reason;
            return wait;
        }
        wait.state = state;
        if (std::find(wanted.begin(), wanted.end(), state) != wanted.end()) {
            wait.reached = true;
            return wait;
        }
        if (std::find(final.begin(), final.end(), state) != final.end()) {
            wait.reason = "the service manager reports the service " + state;
            return wait;
        }
        if (Left(deadline) <= kPollPause) {
            wait.reason = "the service is still " + state + " after " + BoundText(bound);
            return wait;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

} // namespace

std::string QueryServiceState(const std::string& unit, std::chrono::milliseconds bound,
                              std::string& reason) {
    const std::vector<std::string> request = {"is-active", unit};
    const ProcessRun run = RunSystemctl(request, bound);
    // is-active tells a state that is not "active" by its exit status too; the state is what
    // it printed.
    const std::string said = run.OutputText();
    if (run.Started() && !run.timedOut && IsStateWord(said)) return said;
    reason = SystemctlFailure(request, run, bound);
    return {};
}

ServiceWait StartServiceAndWait(const std::string& unit, std::chrono::milliseconds bound) {
    return ChangeAndWait("start", unit, bound, {"active"}, {"inactive", "failed"});
}

ServiceWait StopServiceAndWait(const std::string& unit, std::chrono::milliseconds bound) {
    return ChangeAndWait("stop", unit, bound, {"inactive", "failed"}, {});
}

} // namespace reelkeep
