// The core's layers, lowest first. A file may include its own layer and any layer below it,
// never one above it or beside it: that keeps the core free of cycles and lets each layer be
// understood (and tested) with only what lies beneath it. docs/ARCHITECTURE.md explains the
// order; a new directory under src/core must be given its place here.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const std::map<std::string, int> kLayerRank = {
    {"common", 0},  {"shell", 1},         {"packing", 2}, {"tape", 3},
    {"job", 3},     {"disk", 4},          {"notify", 4},  {"service", 4},
    {"restore", 5}, {"media_catalog", 6}, {"backup", 7},  {"program", 8},
};

struct Violation {
    std::string file;
    std::string include;
};

std::vector<Violation> IncludesAgainstTheLayers(const std::filesystem::path& coreDir) {
    const std::regex includeLine(R"re(^\s*#\s*include\s*"([a-z_]+)/[^"]+")re");
    std::vector<Violation> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(coreDir)) {
        if (!entry.is_regular_file()) continue;
        const auto layer = entry.path().parent_path().filename().string();
        const auto own = kLayerRank.find(layer);
        const auto relative = std::filesystem::relative(entry.path(), coreDir).string();
        if (own == kLayerRank.end()) {
            found.push_back({relative, "(directory without a layer)"});
            continue;
        }
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            if (!std::regex_search(line, m, includeLine)) continue;
            const auto target = kLayerRank.find(m[1].str());
            if (m[1].str() == layer) continue;
            if (target == kLayerRank.end() || target->second >= own->second)
                found.push_back({relative, line});
        }
    }
    return found;
}

TEST(LayerOrder, NoCoreFileIncludesAHigherOrNeighbouringLayer) {
    const auto violations =
        IncludesAgainstTheLayers(std::filesystem::path(REELKEEP_SOURCE_DIR) / "src/core");
    for (const auto& v : violations) ADD_FAILURE() << v.file << ": " << v.include;
    EXPECT_TRUE(violations.empty());
}

TEST(LayerOrder, TheCheckSeesAnIncludeThatRunsUpwards) {
    namespace fs = std::filesystem;
    const auto dir = fs::temp_directory_path() / ("rk-layers-" + std::to_string(::getpid()));
    fs::create_directories(dir / "shell");
    fs::create_directories(dir / "backup");
    std::ofstream(dir / "shell/up.cpp") << "#include \"backup/backup_run.h\"\n";
    std::ofstream(dir / "backup/down.cpp") << "#include \"shell/host.h\"\n";
    const auto violations = IncludesAgainstTheLayers(dir);
    fs::remove_all(dir);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].file, "shell/up.cpp");
}

} // namespace
