// Restore and verify against GNU tar on the same data, whole processes each, and the restore
// tree built for a synthetic catalog of a million names. Built and run by restore_bench.sh.
#include "backup/backup_run.h"
#include "bench_support.h"
#include "restore/restore_tree.h"
#include "program/startup.h"
#include "tape/drive_access.h"
#include "tape/tape_description.h"
#include "tape/virtual_drive.h"
#include "tape/tape_state.h"
#include "job/job_options.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace reelkeep;
using namespace reelkeep::bench;

namespace {

// Files of mixed sizes, half compressible text and half random bytes.
void MakeData(const std::string& root, std::int64_t totalBytes) {
    std::mt19937_64 random(7);
    std::int64_t written = 0;
    for (int i = 0; written < totalBytes; ++i) {
        const std::string dir = root + "d" + std::to_string(i / 50) + "/";
        fs::create_directories(dir);
        const std::size_t size = i % 10 == 0 ? 4u << 20 : (random() % (256u << 10)) + 1;
        std::string data(size, '\0');
        if (i % 2 == 0)
            for (auto& c : data)
                c = static_cast<char>(random());
        else
            for (std::size_t k = 0; k < size; ++k)
                data[k] = "restore and verify benchmark text "[k % 34];
        std::ofstream(dir + "f" + std::to_string(i) + ".dat", std::ios::binary) << data;
        written += static_cast<std::int64_t>(size);
    }
}

} // namespace

int main(int argc, char** argv) {
    const auto arguments = ParseBenchArguments(argc, argv, 256);
    if (!arguments) return 2;
    const std::string& bin = arguments->bin;
    const std::string& work = arguments->work;
    const std::int64_t megabytes = arguments->megabytes;
    fs::remove_all(work);
    const std::string home = work + "home/", src = work + "src/";
    fs::create_directories(home);
    MakeData(src, megabytes << 20);

    QuietHost host;
    SystemClock clock;
    Program program(host, clock);
    PrepareProgram(program, home);
    program.state.TapeDevicePath = home + "vtape/";
    VirtualDrive drive(home + "vtape/");
    drive.EnsureCreated();
    ReadDriveParameters(program);
    LoadTapeDescription(program);
    program.job.IncludeList = {src};
    program.job.ExcludeList.clear();
    program.job.Softcompression = false;
    program.job.ShortProtocoll = true;
    program.job.AutostartBackup = false;
    program.tape.Unattended = true;
    const double backup = Seconds([&] { StartBackupRun(program); });

    const std::string env = "REELKEEP_HOME='" + home + "' REELKEEP_TAPE= ";
    const std::string quiet = " >/dev/null 2>&1";
    Shell("tar -b 64 -cf '" + work + "data.tar' -C / '" + src.substr(1) + "'");
    fs::create_directories(work + "out-rk");
    fs::create_directories(work + "out-tar");
    const double rkRestore = Shell(env + "'" + bin + "reelkeep' restore --to '" + work +
                                   "out-rk/' --overwrite ever '" + src + "'" + quiet);
    const double tarRestore =
        Shell("tar -b 64 -xf '" + work + "data.tar' -C '" + work + "out-tar'" + quiet);
    const double rkVerify = Shell(env + "'" + bin + "reelkeep' verify" + quiet);
    const double tarVerify = Shell("tar -b 64 -df '" + work + "data.tar' -C /" + quiet);

    // A million names in a hundred thousand directories.
    std::vector<std::string> names;
    names.reserve(1'000'000);
    for (int d = 0; d < 100'000; ++d)
        for (int f = 0; f < 10; ++f)
            names.push_back("/bench/g" + std::to_string(d / 1000) + "/dir" + std::to_string(d) +
                            "/file" + std::to_string(f) + ".dat");
    std::sort(names.begin(), names.end());
    std::size_t nodes = 0;
    const double tree = Seconds([&] { nodes = BuildRestoreTree(program, names).Size(); });

    std::printf("data                     %lld MB\n", static_cast<long long>(megabytes));
    std::printf("backup (in process)      %8.2f s\n", backup);
    std::printf("restore   reelkeep %8.2f s   tar -xf %8.2f s   ratio %5.2f\n", rkRestore,
                tarRestore, rkRestore / tarRestore);
    std::printf("verify    reelkeep %8.2f s   tar -df %8.2f s   ratio %5.2f\n", rkVerify, tarVerify,
                rkVerify / tarVerify);
    std::printf("tree of 1,000,000 names  %8.2f s   (%zu nodes)\n", tree, nodes);
    fs::remove_all(work);
    return 0;
}
