/*
 * Puts a shell script in place of systemctl and steers it through small files beside it. The
 * constructor points REELKEEP_SYSTEMCTL at the script; the setters write the files that the script
 * reads at each call, so answers can change while a test runs.
 */
#include "systemctl_standin.h"

#include "common/text_file.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace reelkeep::test {
namespace {

// $1 is "--user", $2 the verb. Files beside the script decide the answers.
const char* kScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/calls"
if [ -f "$dir/down" ]; then
    echo "Failed to connect to bus: No medium found" >&2
    exit 1
fi
verb=$2
if [ "$verb" = is-active ] && [ -f "$dir/states" ]; then
    state=$(head -n 1 "$dir/states")
    if [ "$(wc -l < "$dir/states")" -gt 1 ]; then
        tail -n +2 "$dir/states" > "$dir/states.next" && mv "$dir/states.next" "$dir/states"
    fi
    echo "$state"
    [ "$state" = active ] && exit 0
    exit 3
fi
[ -f "$dir/delay-$verb" ] && sleep "$(cat "$dir/delay-$verb")"
[ -f "$dir/reply-$verb" ] && cat "$dir/reply-$verb"
[ -f "$dir/status-$verb" ] && exit "$(cat "$dir/status-$verb")"
exit 0
)SH";

} // namespace

SystemctlStandIn::SystemctlStandIn()
    : program_("REELKEEP_SYSTEMCTL", dir_ / "systemctl"),
      config_("XDG_CONFIG_HOME", dir_ / "config") {
    WriteFile(dir_ / "systemctl", kScript);
    ::chmod((dir_ / "systemctl").c_str(), 0755);
    SetStates({"active"});
}

std::vector<std::string> SystemctlStandIn::Calls() const {
    if (!FileExists(dir_ / "calls")) return {};
    return ReadTextLines(dir_ / "calls");
}

// Each is-active call uses up one line, but the last stays: "activating", "active" answers
// activating once, then active from there on.
void SystemctlStandIn::SetStates(const std::vector<std::string>& states) {
    std::string text;
    for (const auto& s : states)
        text += s + "\n";
    WriteFile(dir_ / "states", text);
}

// The states file is looked at first, so a reply set for is-active is not reached while that file
// exists.
void SystemctlStandIn::SetReply(const std::string& verb, const std::string& text, int status,
                                int delaySeconds) {
    WriteFile(dir_ / ("reply-" + verb), text.empty() ? text : text + "\n");
    WriteFile(dir_ / ("status-" + verb), std::to_string(status));
    if (delaySeconds > 0) WriteFile(dir_ / ("delay-" + verb), std::to_string(delaySeconds));
}

// The script logs the call before it looks for this file, so Calls still lists calls that failed
// this way.
void SystemctlStandIn::WithoutManager() {
    WriteFile(dir_ / "down", "");
}

} // namespace reelkeep::test
