// The media catalog at scale: fills a database with FILES paths backed up in RUNS runs (a full
// run, then incrementals that store CHANGED of them again), so it holds
// FILES + (RUNS - 1) x CHANGED file versions and a tree row per file and run, then times
//   - the history of one path (the median and the slowest of 200 paths),
//   - the tree of one date (the whole tree of FILES files),
//   - writing one run's rows.
//
//   reelkeep_catalog_db_bench DIR [FILES] [RUNS] [CHANGED]
//   (default 1000000 files, 10 runs, 1000000 changed: 10 million versions)
#include "media_catalog/media_catalog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace reelkeep;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string PathOf(int i) {
    char path[96];
    std::snprintf(path, sizeof path, "/home/user/dir%04d/sub%03d/file%07d.dat", i / 1000,
                  (i / 10) % 100, i);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [FILES] [RUNS] [CHANGED]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const int files = argc > 2 ? std::atoi(argv[2]) : 1000000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 10;
    const int changed = argc > 4 ? std::atoi(argv[4]) : 1000000;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/bench media.db";
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
    std::string error;
    auto catalog = MediaCatalog::Open(path, error);
    if (!catalog) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }

    std::mt19937 random(7);
    std::int64_t versions = 0;
    std::vector<double> writeSeconds;
    std::int64_t lastRun = 0;
    for (int run = 0; run < runs; ++run) {
        RunRecord record;
        record.setDate = 46000 + run;
        record.setText = "Tape";
        record.tapes = 1;
        record.runDate = 46000 + run;
        record.job = "/bench.job";
        record.level = run == 0 ? BackupLevel::Full : BackupLevel::Incremental;
        record.baseRun = lastRun;
        record.complete = true;
        std::vector<bool> store(files, run == 0);
        if (run > 0) {
            // CHANGED files of the tree at random, the others kept.
            std::vector<int> order(files);
            for (int i = 0; i < files; ++i)
                order[i] = i;
            std::shuffle(order.begin(), order.end(), random);
            for (int i = 0; i < std::min(changed, files); ++i)
                store[order[i]] = true;
        }
        BaseTree base;
        if (run > 0) base = catalog->TreeOfRun(lastRun);
        for (int i = 0; i < files; ++i) {
            const std::string name = PathOf(i);
            if (store[i]) {
                record.stored.push_back({name,
                                         {i, 1700000000LL * 1000000000 + run, 0},
                                         1,
                                         1 + i / 8,
                                         std::uint32_t(i),
                                         false});
            } else {
                const BaseFile& kept = base.at(name);
                record.kept.push_back({name, kept.stamp, kept.version});
            }
        }
        const auto start = Clock::now();
        lastRun = catalog->AddRun(record);
        writeSeconds.push_back(Seconds(start));
        versions += static_cast<std::int64_t>(record.stored.size());
        std::printf("run %d: %zu versions, %zu kept, rows written in %.2f s\n", run + 1,
                    record.stored.size(), record.kept.size(), writeSeconds.back());
        std::fflush(stdout);
    }
    // What is not copied into the database yet is in its log.
    std::uintmax_t bytes = 0;
    for (const char* suffix : {"", "-wal"})
        if (std::filesystem::exists(path + suffix)) bytes += std::filesystem::file_size(path + suffix);
    std::printf("database: %lld file versions, %.0f MB\n", static_cast<long long>(versions),
                static_cast<double>(bytes) / 1e6);

    std::vector<double> lookups;
    std::size_t found = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string name = PathOf(static_cast<int>(random() % files));
        const auto start = Clock::now();
        found += catalog->History(name).size();
        lookups.push_back(Seconds(start) * 1000);
    }
    std::sort(lookups.begin(), lookups.end());
    std::printf("history of one path: median %.3f ms, slowest %.3f ms (%zu versions found in "
                "200 lookups)\n",
                lookups[lookups.size() / 2], lookups.back(), found);

    const auto start = Clock::now();
    const auto tree = catalog->TreeAsOf(46000 + runs / 2 + 0.5);
    std::printf("tree of one date: %zu files in %.2f s\n", tree.size(), Seconds(start));
    return 0;
}
