/*
 * Installs, starts, stops and removes the background service by running the service program as a
 * child process, and words the outcome for the user. Both operations go through RunServiceProgram,
 * which waits under the installer bound, and ReportOf, which turns the run into one text. Order
 * matters: the install must succeed before the start, and the stop precedes the uninstall command.
 * The status text runs no service program and asks the service manager directly.
 */
#include "service/service_commands.h"

#include "common/text_file.h"
#include "service/process_run.h"
#include "service/service_installation.h"
#include "service/service_unit.h"
#include "service/systemctl.h"
#include "shell/busy_cursor.h"
#include "shell/program.h"
#include "shell/protocol.h"

namespace reelkeep {
namespace {

// Runs a command of the service program and waits for it. When it cannot be started the
// launcher's warning is shown and the result says so.
ProcessRun RunServiceProgram(Host& host, const std::string& commandLine,
                             const ServiceCommandSetup& setup) {
    // programDir is searched first, so a service program lying there is preferred to one of the
    // same name elsewhere. With the default setup the wait lasts at most 60 seconds.
    const ProcessRun run =
        RunProcessAndWait(SplitCommandLine(commandLine), setup.programDir, setup.installerBound);
    if (!run.Started())
        host.MessageBox(LaunchFailureMessage(commandLine, run.launchResult), "",
                        MessageKind::Warning, Buttons::Ok);
    return run;
}

// What a finished service program command said, or why it did not finish.
std::string ReportOf(const std::string& commandLine, const ProcessRun& run,
                     const ServiceCommandSetup& setup) {
    // Checked in this order because exitStatus is -1 both for a program that never started and for
    // one that was killed, so it cannot tell the two apart. A run that printed nothing and ended
    // with 0 yields an empty text.
    if (!run.Started()) return LaunchFailureMessage(commandLine, run.launchResult);
    if (run.timedOut) return commandLine + " did not end within " + BoundText(setup.installerBound);
    const std::string said = run.OutputText();
    if (!said.empty()) return said;
    return run.exitStatus == 0
               ? std::string()
               : commandLine + " failed with exit status " + std::to_string(run.exitStatus);
}

} // namespace

bool InstallAndStartService(Program& program, const ServiceCommandSetup& setup) {
    program.host.ShowMessage("Be shure, you have uninstalled all older Reelkeep services !!");
    bool started = false;
    {
        // The block ends before the closing message, so the previous cursor is back when the user
        // reads it.
        BusyCursorScope busy(program.host);
        const std::string command = std::string(kServiceProgram) + " /install /silent";
        const ProcessRun install = RunServiceProgram(program.host, command, setup);
        // The service is started only once it is installed: a start before that cannot work.
        if (!install.Succeeded()) {
            WriteProtocolLine(program, "Reelkeep Service was not installed: " +
                                           ReportOf(command, install, setup));
        } else {
            // This wait has its own bound, so with the defaults installing and starting together
            // can block for about 90 seconds.
            const ServiceWait wait = StartServiceAndWait(kServiceUnitName, setup.serviceBound);
            started = wait.reached;
            if (!started)
                WriteProtocolLine(program, "Reelkeep Service was not started: " + wait.reason);
        }
    }
    program.host.ShowMessage(started ? "Reelkeep Service was started !"
                                     : "Reelkeep Service was not started ! ");
    return started;
}

bool StopAndDeleteService(Program& program, const ServiceCommandSetup& setup) {
    const std::string command = std::string(kServiceProgram) + " /uninstall";
    ProcessRun uninstall;
    {
        BusyCursorScope busy(program.host);
        // A failed or overlong stop does not end the removal: the uninstall command runs either
        // way.
        StopServiceAndWait(kServiceUnitName, setup.serviceBound);
        uninstall = RunServiceProgram(program.host, command, setup);
    }
    if (!uninstall.Started()) return false; // the launcher's warning was shown
    const std::string report = ReportOf(command, uninstall, setup);
    if (!uninstall.Succeeded())
        WriteProtocolLine(program, "Reelkeep Service was not deleted: " + report);
    program.host.MessageBox(report, "",
                            uninstall.Succeeded() ? MessageKind::Information : MessageKind::Warning,
                            Buttons::Ok);
    return uninstall.Succeeded();
}

std::string ServiceStatusText(bool& running) {
    const std::string unitPath = ServiceUnitPath();
    std::string text = std::string(kServiceName) + " (" + kServiceUnitName + ")\n";
    text += "  Unit file: " +
            (unitPath.empty() ? std::string("none (HOME is not set)")
                              : unitPath + (FileExists(unitPath) ? "" : " (not installed)")) +
            "\n";
    std::string reason;
    const std::string state = QueryServiceState(kServiceUnitName, kSystemctlCallBound, reason);
    // A state that could not be read is empty, so running becomes false then too; the caller's
    // earlier value never survives.
    running = state == "active";
    text += "  State:     " + (state.empty() ? "unknown: " + reason : state) + "\n";
    return text;
}

} // namespace reelkeep
