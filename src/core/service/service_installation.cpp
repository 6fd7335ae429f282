#include "service/service_installation.h"

#include "common/errors.h"
#include "common/text_file.h"
#include "service/service_control.h"
#include "service/service_unit.h"
#include "service/systemctl.h"

#include <filesystem>
#include <system_error>

namespace reelkeep {
namespace {

namespace fs = std::filesystem;

// Runs a manager request; on failure returns the reason, else empty.
std::string Request(const std::vector<std::string>& arguments) {
    const ProcessRun run = RunSystemctl(arguments);
    return run.Succeeded() ? std::string() : SystemctlFailure(arguments, run);
}

// The link that enabling made; removed by hand when the manager cannot be asked to disable.
std::string EnableLinkPath() {
    return UserUnitDirectory() + kServiceSessionTarget + ".wants/" + kServiceUnitName;
}

bool StillRuns(const std::string& state) {
    return state == "active" || state == "activating" || state == "deactivating" ||
           state == "reloading";
}

} // namespace

std::string ServiceUnitPath() {
    const std::string dir = UserUnitDirectory();
    return dir.empty() ? std::string() : dir + kServiceUnitName;
}

ServiceOutcome InstallServiceUnit(const std::string& servicePath) {
    const std::string unitPath = ServiceUnitPath();
    if (unitPath.empty())
        return {false, "The service cannot be installed: neither XDG_CONFIG_HOME nor HOME is set."};
    if (servicePath.empty() || servicePath.front() != '/')
        return {false, "The service cannot be installed: the service program's path \"" +
                           servicePath + "\" is not absolute."};

    // Written beside and renamed into place, so the manager never reads half a unit.
    const std::string temporary = unitPath + ".new";
    try {
        std::error_code error;
        fs::create_directories(UserUnitDirectory(), error);
        if (error) throw RunError("Cannot create " + UserUnitDirectory() + ": " + error.message());
        WriteTextLines(temporary, SplitLines(ServiceUnitText(servicePath)));
        fs::rename(temporary, unitPath, error);
        if (error) throw RunError("Cannot write " + unitPath + ": " + error.message());
    } catch (const RunError& e) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return {false, std::string("The service cannot be installed: ") + e.what()};
    }

    for (const std::vector<std::string>& request :
         {std::vector<std::string>{"daemon-reload"},
          std::vector<std::string>{"enable", kServiceUnitName}}) {
        const std::string failure = Request(request);
        if (!failure.empty())
            return {false, "The service unit was written to " + unitPath +
                               ", but the service manager did not take it: " + failure};
    }
    return {true, std::string(kServiceName) + " was installed (" + unitPath +
                      "); it starts with the graphical session."};
}

ServiceOutcome UninstallServiceUnit() {
    const std::string unitPath = ServiceUnitPath();
    if (unitPath.empty() || !FileExists(unitPath))
        return {false, std::string(kServiceName) + " is not installed" +
                           (unitPath.empty() ? "." : " (there is no " + unitPath + ").")};

    const ServiceWait stop = StopServiceAndWait(kServiceUnitName);
    if (!stop.reached) {
        // A manager that cannot be reached runs nothing; one that reports the service still
        // running keeps it, so its unit must stay until it is stopped.
        std::string reason;
        const std::string state = QueryServiceState(kServiceUnitName, kSystemctlCallBound, reason);
        if (StillRuns(state))
            return {false, std::string(kServiceName) + " was not removed: it is still running (" +
                               stop.reason + ")."};
    }

    // Failures of the manager after the service stopped do not keep the unit: they are told.
    std::string notes;
    if (const std::string failure = Request({"disable", kServiceUnitName}); !failure.empty())
        notes += failure;
    std::error_code error;
    if (fs::is_symlink(EnableLinkPath(), error)) fs::remove(EnableLinkPath(), error);
    fs::remove(unitPath, error);
    if (error)
        return {false, std::string(kServiceName) + " was not removed: cannot delete " + unitPath +
                           ": " + error.message()};
    if (const std::string failure = Request({"daemon-reload"}); !failure.empty())
        notes += (notes.empty() ? "" : "; ") + failure;
    return {true, std::string(kServiceName) + " was removed" +
                      (notes.empty() ? "." : " (" + notes + ").")};
}

} // namespace reelkeep
