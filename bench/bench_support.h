// What the restore benchmarks share: a host nobody answers, and timing of commands.
#pragma once

#include "shell/control_board.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <cstdlib>
#include <functional>
#include <string>

namespace reelkeep::bench {

// Nobody answers: OK and Yes to everything, no input, no files.
class QuietHost : public ControlBoard {
  public:
    Answer MessageBox(const std::string& text, const std::string&, MessageKind,
                      Buttons b) override {
        std::fprintf(stderr, "  [box] %s\n", text.c_str());
        return b == Buttons::YesNo || b == Buttons::YesNoCancel ? Answer::Yes : Answer::Ok;
    }
    std::optional<std::string> InputBox(const std::string&, const std::string&,
                                        const std::string& initial) override {
        return initial;
    }
    std::vector<std::string> OpenFileDialog(const FileDialogRequest&) override { return {}; }
    std::optional<std::string> SaveFileDialog(const FileDialogRequest&) override { return {}; }
};

inline double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command; its time in seconds.
inline double Shell(const std::string& command) {
    return Seconds([&] {
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "  command failed: %s\n", command.c_str());
    });
}

// BIN_DIR WORK_DIR [MEGABYTES] of a benchmark's command line; nothing (after printing the
// usage) when they are missing.
struct BenchArguments {
    std::string bin;  // ends with "/"
    std::string work; // ends with "/"
    std::int64_t megabytes = 0;
};

inline std::optional<BenchArguments> ParseBenchArguments(int argc, char** argv,
                                                          std::int64_t defaultMegabytes) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BIN_DIR WORK_DIR [MEGABYTES]\n", argv[0]);
        return std::nullopt;
    }
    return BenchArguments{std::filesystem::absolute(argv[1]).string() + "/",
                          std::filesystem::absolute(argv[2]).string() + "/",
                          argc > 3 ? std::atoll(argv[3]) : defaultMegabytes};
}

} // namespace reelkeep::bench
