// Restoring one file from the end of a tape: seeking against reading the set from tape 1 and
// against tar -xf of the same data, on a large and on a small tape. Whole processes each.
// Built and run by seek_restore_bench.sh.
#include "backup/backup_run.h"
#include "bench_support.h"
#include "job/job_options.h"
#include "program/startup.h"
#include "tape/drive_access.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"
#include "tape/virtual_drive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

namespace fs = std::filesystem;
using namespace reelkeep;
using namespace reelkeep::bench;

namespace {

// Gives the smallest of the times, since other load on the machine can only lengthen a run; with
// times at 0 it would give back 1e30.
double Best(int times, const std::function<double()>& run) {
    double best = 1e30;
    for (int i = 0; i < times; ++i)
        best = std::min(best, run());
    return best;
}

// The generator comes in by reference, so each file continues its sequence and no file repeats the
// one before. A size of 0 leaves an empty file.
void WriteRandom(const std::string& path, std::int64_t size, std::mt19937_64& random) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::int64_t done = 0; done < size; done += static_cast<std::int64_t>(chunk.size())) {
        for (std::size_t k = 0; k < chunk.size(); k += 8) {
            const std::uint64_t x = random();
            std::memcpy(chunk.data() + k, &x, 8);
        }
        // The last piece is cut to what is left, while done still advances by a whole chunk, which
        // ends the loop.
        out.write(chunk.data(), std::min<std::int64_t>(size - done, chunk.size()));
    }
}

// Seconds of whole processes: seek is the best of three runs, the other two are single runs.
struct Timing {
    double seek = 0, sequential = 0, tar = 0;
};

// A set of `megabytes` on one virtual tape: 32 filler files, then one file of 1 MiB last.
Timing Measure(const std::string& bin, const std::string& work, std::int64_t megabytes) {
    // Everything under work is deleted here and again at the end, so it must be a directory of the
    // benchmark's own.
    fs::remove_all(work);
    const std::string home = work + "home/", src = work + "src/";
    fs::create_directories(home);
    fs::create_directories(src + "filler");
    std::mt19937_64 random(11);
    // One MiB is set aside for last.dat and the rest split evenly: 40 gives 39 MiB / 32 =
    // 1,277,952 bytes per filler file.
    const std::int64_t filler = ((megabytes - 1) << 20) / 32;
    for (int i = 0; i < 32; ++i)
        WriteRandom(src + "filler/f" + std::to_string(i) + ".dat", filler, random);
    const std::string last = src + "last.dat";
    WriteRandom(last, 1 << 20, random);

    QuietHost host;
    SystemClock clock;
    Program program(host, clock);
    PrepareProgram(program, home);
    program.state.TapeDevicePath = home + "vtape/";
    VirtualDrive drive(home + "vtape/");
    drive.EnsureCreated();
    auto settings = drive.ReadSettings();
    // 256 MiB more than the data, so the set fits on one tape: 4096 gives 4352 MiB.
    settings.Capacity = (megabytes + 256) << 20;
    drive.WriteSettings(settings);
    ReadDriveParameters(program);
    LoadTapeDescription(program);
    program.job.IncludeList = {src + "filler/", last};
    program.job.ExcludeList.clear();
    program.job.Softcompression = false;
    program.job.ShortProtocoll = true;
    program.job.AutostartBackup = false;
    program.tape.Unattended = true;
    StartBackupRun(program);
    // substr(1) drops the leading slash, so members are named relative to / and the extraction
    // below must ask for last.dat the same way.
    Shell("tar -b 64 -cf '" + work + "data.tar' -C / '" + src.substr(1) + "'");

    const std::string env = "REELKEEP_HOME='" + home + "' REELKEEP_TAPE= ";
    // Ends inside an open single quote; each use appends its output directory and closes it.
    const std::string restore = env + "'" + bin + "reelkeep' --yes restore --overwrite ever --to '";
    const std::string quiet = " >/dev/null 2>&1";
    Timing t;
    t.seek = Best(3, [&] { return Shell(restore + work + "out-seek/' '" + last + "'" + quiet); });
    t.sequential = Shell(restore + work + "out-read/' --sequential '" + last + "'" + quiet);
    // tar -C needs an existing directory.
    fs::create_directories(work + "out-tar");
    // Through a pipe, as from a tape: tar cannot skip what it does not extract.
    t.tar = Shell("cat '" + work + "data.tar' | tar -b 64 -xf - -C '" + work + "out-tar' '" +
                  last.substr(1) + "'" + quiet);
    // Shell returns a time even for a failed command, and the commands' own output is discarded,
    // so a missing file is reported here.
    for (const char* out : {"out-seek/", "out-read/", "out-tar/"})
        if (!fs::exists(work + out + last.substr(1)))
            std::fprintf(stderr, "  %s holds no restored file\n", out);
    fs::remove_all(work);
    return t;
}

} // namespace

int main(int argc, char** argv) {
    const auto arguments = ParseBenchArguments(argc, argv, 4096);
    if (!arguments) return 2;
    const std::string& bin = arguments->bin;
    const std::string& work = arguments->work;
    const std::int64_t megabytes = arguments->megabytes;

    const Timing large = Measure(bin, work, megabytes);
    const Timing small = Measure(bin, work, 40);
    // The 40 is spelled as int64_t because both tuples must have the same type for the braced list
    // to be deduced.
    for (const auto& [name, t, size] :
         {std::tuple{"large", large, megabytes}, std::tuple{"small", small, std::int64_t{40}}}) {
        std::printf("%s tape %6lld MB: seek %7.3f s  from tape 1 %7.3f s  tar -xf %7.3f s"
                    "   from tape 1 / seek %7.1f   tar / seek %7.1f\n",
                    name, static_cast<long long>(size), t.seek, t.sequential, t.tar,
                    t.sequential / t.seek, t.tar / t.seek);
    }
    // Only this ratio decides the exit status: 0.55 s against 0.50 s gives 1.10 and passes, 0.65 s
    // gives 1.30 and returns 1.
    const double growth = large.seek / small.seek;
    std::printf("seek on the large tape / seek on the small tape: %.2f (%s, at most 1.2)\n", growth,
                growth <= 1.2 ? "ok" : "TOO SLOW");
    return growth <= 1.2 ? 0 : 1;
}
