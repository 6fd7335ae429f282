// The read side against GNU tar on the same trees, whole processes each: restore of everything
// against tar -xf, verify against tar -df, the fast catalog load against tar -tf (median of
// RUNS runs each), and the peak memory of restore, verify and the catalog load at 1,000 files
// and at the tiny tree's count. Each figure is printed on its own line with its goal; the exit
// status is 1 when one misses it. Built and run by restore_bench.sh.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Five runs: on a shared machine a writeback stall can hit any one run by a second.
constexpr int kRuns = 5;

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = true;
};

// Runs argv with stdout and stderr on /dev/null (or stdout into `output`), extra environment
// in front; gives wall time and the peak resident size of the process and what it waited for.
Measure Run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
            const std::string& output = "/dev/null") {
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "  cannot start %s\n", args[0]);
        m.ok = false;
        return m;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.peakKiB = usage.ru_maxrss;
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // tar -d exits 1 when it finds a difference; neither side should find one here.
    if (!m.ok) {
        std::string line;
        for (const auto& a : argv)
            line += a + " ";
        std::fprintf(stderr, "  failed (status %d): %s\n", status, line.c_str());
    }
    return m;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// `count` files of `minSize` to `maxSize` bytes, a hundred to a directory, text of random
// words (compressible, as most small files are).
void MakeFiles(const std::string& root, int count, std::size_t minSize, std::size_t maxSize,
               unsigned seed) {
    std::mt19937_64 random(seed);
    static const char* words[] = {"tape ",    "block ", "restore ", "verify ",
                                  "catalog ", "name ",  "data ",    "file "};
    for (int i = 0; i < count; ++i) {
        const std::string dir =
            root + "d" + std::to_string(i / 1000) + "/e" + std::to_string(i / 100 % 10) + "/";
        if (i % 100 == 0) fs::create_directories(dir);
        const std::size_t size = minSize + random() % (maxSize - minSize + 1);
        std::string data;
        while (data.size() < size)
            data += words[random() % 8];
        data.resize(size);
        std::ofstream(dir + "f" + std::to_string(i) + ".txt", std::ios::binary) << data;
    }
}

// Big files of random bytes (incompressible, nothing to gain from the page cache's shape).
void MakeBigFiles(const std::string& root, int count, std::int64_t bytesEach) {
    fs::create_directories(root);
    std::mt19937_64 random(11);
    std::vector<std::uint64_t> chunk(1 << 17);
    for (int i = 0; i < count; ++i) {
        std::ofstream out(root + "big" + std::to_string(i) + ".bin", std::ios::binary);
        for (std::int64_t left = bytesEach; left > 0;) {
            for (auto& w : chunk)
                w = random();
            const auto n = std::min<std::int64_t>(left, chunk.size() * 8);
            out.write(reinterpret_cast<const char*>(chunk.data()), n);
            left -= n;
        }
    }
}

struct Goal {
    std::string what;
    double value;
    double limit;
    const char* unit;
};

std::vector<Goal> goals;

void Report(const std::string& what, double value, double limit, const char* unit = "") {
    goals.push_back({what, value, limit, unit});
    std::printf("%-34s %10.2f%-6s goal <= %.2f%s  %s\n", what.c_str(), value, unit, limit, unit,
                value <= limit ? "met" : "MISSED");
    std::fflush(stdout);
}

// An empty directory for a restore, the removal of the last one's files written back first:
// a journal busy with 200,000 removals would slow whichever program runs next.
void FreshDirectory(const std::string& path) {
    fs::remove_all(path);
    fs::create_directories(path);
    sync();
}

struct Tree {
    std::string name;
    std::string source; // ends with "/"
    std::string home;   // program directory with its own virtual drive
    std::string tar;
    int files = 0;
};

class Bench {
  public:
    Bench(std::string bin, std::string work) : bin_(std::move(bin)), work_(std::move(work)) {}

    // Backs the tree up with reelkeep (plain) and with tar -b 64 -cf.
    void Prepare(Tree& tree) {
        fs::create_directories(tree.home);
        std::ofstream(tree.home + "bench.job")
            << "[Backup_files]\nPath0=" << tree.source
            << "\n[Options]\nShort Protocoll=1\nAutostart Backup=0\n[Compressions]\n"
               "Softcompression=0\n";
        const Measure backup = Reelkeep(tree, {"--yes", "backup", tree.home + "bench.job"});
        tree.tar = work_ + tree.name + ".tar";
        Run({"tar", "-b", "64", "-cf", tree.tar, "-C", "/", tree.source.substr(1)});
        std::printf("%-34s %d files, backup %.2f s\n", tree.name.c_str(), tree.files,
                    backup.seconds);
    }

    Measure Reelkeep(const Tree& tree, std::vector<std::string> arguments,
                     const std::string& output = "/dev/null") {
        arguments.insert(arguments.begin(), bin_ + "reelkeep");
        return Run(arguments, {"REELKEEP_HOME=" + tree.home, "REELKEEP_TAPE="}, output);
    }

    Measure RestoreAll(const Tree& tree) {
        const std::string out = work_ + "out-rk/";
        FreshDirectory(out);
        return Reelkeep(tree,
                        {"--yes", "restore", "--to", out, "--overwrite", "ever", tree.source});
    }
    Measure TarExtract(const Tree& tree) {
        const std::string out = work_ + "out-tar/";
        FreshDirectory(out);
        return Run({"tar", "-b", "64", "-xf", tree.tar, "-C", out});
    }
    Measure Verify(const Tree& tree) { return Reelkeep(tree, {"--yes", "verify"}); }
    Measure TarDiff(const Tree& tree) {
        return Run({"tar", "-b", "64", "-df", tree.tar, "-C", "/"});
    }
    Measure Catalog(const Tree& tree) { return Reelkeep(tree, {"--yes", "catalog"}); }
    Measure TarList(const Tree& tree) { return Run({"tar", "-b", "64", "-tf", tree.tar}); }

    // Median time ratio of ours against tar over kRuns alternating runs.
    template <typename Ours, typename Theirs>
    void Ratio(const std::string& what, const Tree& tree, Ours ours, Theirs theirs) {
        std::vector<double> a, b;
        for (int run = 0; run < kRuns; ++run) {
            // What an earlier restore left to write back would slow whichever runs next.
            sync();
            a.push_back((this->*ours)(tree).seconds);
            sync();
            b.push_back((this->*theirs)(tree).seconds);
        }
        std::printf("  %s %s: reelkeep %.3f s, tar %.3f s\n", what.c_str(), tree.name.c_str(),
                    Median(a), Median(b));
        Report(what + " " + tree.name + " ratio", Median(a) / Median(b), 1.0);
    }

    long PeakKiB(Measure (Bench::*step)(const Tree&), const Tree& tree) {
        std::vector<double> peaks;
        for (int run = 0; run < kRuns; ++run)
            peaks.push_back(static_cast<double>((this->*step)(tree).peakKiB));
        return static_cast<long>(Median(peaks));
    }

  private:
    std::string bin_;
    std::string work_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s BIN_DIR WORK_DIR [SCALE]\n"
                     "  SCALE 1 (default): 20,000 small files, 200,000 tiny files, 2 GB of big "
                     "files; 0.1 runs a tenth of that\n",
                     argv[0]);
        return 2;
    }
    const std::string bin = fs::absolute(argv[1]).string() + "/";
    const std::string work = fs::absolute(argv[2]).string() + "/";
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    if (!(scale > 0 && scale <= 10)) {
        std::fprintf(stderr, "SCALE must lie between 0 and 10\n");
        return 2;
    }
    fs::remove_all(work);
    fs::create_directories(work);

    auto tree = [&](const std::string& name, int files) {
        return Tree{name, work + "src-" + name + "/", work + "home-" + name + "/", "", files};
    };
    Tree base = tree("base", 1000);
    Tree small = tree("small", std::max(1000, static_cast<int>(20000 * scale)));
    Tree tiny = tree("tiny", std::max(2000, static_cast<int>(200000 * scale)));
    Tree big = tree("big", 8);
    const std::int64_t bigEach = static_cast<std::int64_t>(scale * (256 << 20));

    MakeFiles(base.source, base.files, 1, 100, 1);
    MakeFiles(small.source, small.files, 1024, 8192, 2);
    MakeFiles(tiny.source, tiny.files, 1, 100, 3);
    MakeBigFiles(big.source, big.files, bigEach);
    sync();

    Bench bench(bin, work);
    for (Tree* t : {&base, &small, &tiny, &big})
        bench.Prepare(*t);

    for (const Tree* t : {&small, &tiny, &big})
        bench.Ratio("restore", *t, &Bench::RestoreAll, &Bench::TarExtract);
    for (const Tree* t : {&small, &tiny, &big})
        bench.Ratio("verify", *t, &Bench::Verify, &Bench::TarDiff);
    for (const Tree* t : {&small, &tiny})
        bench.Ratio("catalog", *t, &Bench::Catalog, &Bench::TarList);

    // Memory: the same steps at 1,000 files and at the tiny tree's count.
    const double added = tiny.files - base.files;
    const struct {
        const char* what;
        Measure (Bench::*step)(const Tree&);
        double limitPerFile; // bytes of peak memory per added file
    } memory[] = {
        {"restore", &Bench::RestoreAll, 16},
        {"verify", &Bench::Verify, 16},
        {"catalog", &Bench::Catalog, 100},
    };
    for (const auto& m : memory) {
        const long low = bench.PeakKiB(m.step, base);
        const long high = bench.PeakKiB(m.step, tiny);
        std::printf("  %s peak: %ld KiB at %d files, %ld KiB at %d files\n", m.what, low,
                    base.files, high, tiny.files);
        Report(std::string(m.what) + " memory per added file", (high - low) * 1024.0 / added,
               m.limitPerFile, " B");
    }

    fs::remove_all(work);
    const bool missed =
        std::any_of(goals.begin(), goals.end(), [](const Goal& g) { return g.value > g.limit; });
    std::printf("%s\n", missed ? "Some goals were missed." : "All goals met.");
    return missed ? 1 : 0;
}
