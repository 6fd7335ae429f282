// ReelkeepService2005: keeps the window program running, and installs or removes itself as
// the user's service.
#include "common/end_signals.h"
#include "common/large_bytes.h"
#include "common/launcher.h"
#include "service/keep_alive.h"
#include "service/service_program.h"

#include <cstdlib>
#include <iostream>

using namespace reelkeep;

namespace {

// Points to main's loop while a signal may have to stop it, since a signal handler gets no
// argument but the signal number.
KeepAliveLoop* gLoop = nullptr;

void OnStopSignal(int) {
    // Null once main has cleared the pointer, so a signal that comes during shutdown does nothing.
    if (gLoop != nullptr) gLoop->Stop();
}

} // namespace

int main(int argc, char** argv) {
    reelkeep::KeepFreedBuffersForReuse();
    const ServiceArguments arguments =
        ParseServiceArguments(std::vector<std::string>(argv + 1, argv + argc));
    switch (arguments.action) {
    case ServiceAction::Invalid:
        std::cerr << "Unknown argument: " << arguments.invalid << "\n" << ServiceUsage();
        return 2;
    case ServiceAction::Help:
        std::cout << ServiceUsage();
        return 0;
    case ServiceAction::Install:
    case ServiceAction::Uninstall:
        return RunServiceInstallation(arguments, ExecutablePath(), std::cout, std::cerr);
    case ServiceAction::KeepAlive:
        break;
    }

    const KeepAliveSettings settings = ServiceKeepAliveSettings(ExecutableDir());
    // The window programs this service starts come up minimised.
    ::setenv(kStartMinimisedVariable, "1", 1);
    KeepAliveLoop loop(settings, std::cerr);
    // The pointer is set before the handlers are installed, so the first signal caught already
    // finds the loop.
    gLoop = &loop;
    CatchEndSignals(OnStopSignal);

    // Dividing by 1000.0 keeps fractions: an interval count of 1500 prints as 1.5.
    std::cerr << "ReelkeepService runs: it starts " << settings.windowProgram << " from "
              << settings.programDir << " when it is not running, every "
              << settings.interval.count() / 1000.0 << " seconds." << std::endl;
    loop.Run();
    std::cerr << "ReelkeepService stopped." << std::endl;
    // The loop is a local that ends with main, so the handler must lose its pointer first.
    gLoop = nullptr;
    return 0;
}
