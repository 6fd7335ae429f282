#include "packing/soft_compression.h"

#include "common/errors.h"
#include "common/path_leaf.h"
#include "common/text.h"
#include "shell/busy_cursor.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <sys/stat.h>

namespace reelkeep {
namespace {

// Formats that are already compressed; deflating them again costs time and gains nothing.
constexpr std::array<std::string_view, 17> kStoredSuffixes{
    "gif", "png", "z",   "zip", "zoo", "arc", "lzh",  "arj", "taz",
    "tgz", "lha", "rar", "ace", "cab", "gz",  "gzip", "jar"};

void ReportPackProblem(Host& host, const std::string& path, const std::string& text) {
    host.ShowMessage("Packing " + path + " failed: " + text);
}

// What the packing callbacks look at.
struct PackingWatch {
    Host& host;
    const ProgramState& state;
};

// Deflating a large file takes a while; the window stays alive meanwhile.
void PumpWhilePacking(zip_t*, double, void* context) {
    PumpMessages(static_cast<PackingWatch*>(context)->host, 1);
}

int StopWhenCancelled(zip_t*, void* context) {
    return static_cast<PackingWatch*>(context)->state.CancelFlag ? 1 : 0;
}

// DOS attribute byte kept beside the Unix mode, for readers that only know that byte.
constexpr zip_uint32_t kDosReadOnly = 0x01;

} // namespace

bool FileIsPackable(bool softcompression, std::uint64_t size) {
    return softcompression && size > 0;
}

bool IsStoredSuffix(const std::string& fileName) {
    const std::string bare = PathLeaf(fileName);
    const auto dot = bare.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string suffix = LowerAscii(bare.substr(dot + 1));
    for (std::string_view stored : kStoredSuffixes) {
        if (suffix == stored) return true;
    }
    return false;
}

bool PackFile(Host& host, const ProgramState& state, const std::string& path, int level,
              bool stopOnCancel) {
    const std::string& zipPath = state.ZipPath;
    // Each file gets a fresh archive: never an update of the previous file's one.
    if (std::remove(zipPath.c_str()) != 0 && errno != ENOENT) {
        ReportPackProblem(host, path, SystemErrorText(errno));
        return false;
    }

    struct stat source {};
    if (::stat(path.c_str(), &source) != 0) {
        ReportPackProblem(host, path, SystemErrorText(errno));
        return false;
    }
    if (!S_ISREG(source.st_mode)) {
        ReportPackProblem(host, path, "not a regular file");
        return false;
    }

    int openError = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_EXCL, &openError);
    if (archive == nullptr) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        ReportPackProblem(host, path, zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }

    const auto fail = [&](const std::string& text) {
        zip_discard(archive);
        std::remove(zipPath.c_str());
        ReportPackProblem(host, path, text);
        return false;
    };

    zip_source_t* data = zip_source_file(archive, path.c_str(), 0, -1);
    if (data == nullptr) return fail(zip_strerror(archive));
    const zip_int64_t index = zip_file_add(archive, PathLeaf(path).c_str(), data, 0);
    if (index < 0) {
        zip_source_free(data);
        return fail(zip_strerror(archive));
    }

    const bool stored = IsStoredSuffix(path);
    const zip_uint32_t clamped = static_cast<zip_uint32_t>(level < 1 ? 1 : level > 9 ? 9 : level);
    const zip_uint32_t mode = S_IFREG | (source.st_mode & 07777);
    const zip_uint32_t attributes = (mode << 16) | ((mode & S_IWUSR) ? 0 : kDosReadOnly);
    const auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, entry, stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 stored ? 0 : clamped) != 0 ||
        zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX, attributes) != 0 ||
        zip_file_set_mtime(archive, entry, source.st_mtime, 0) != 0) {
        return fail(zip_strerror(archive));
    }

    PackingWatch watch{host, state};
    zip_register_progress_callback_with_state(archive, 0.01, PumpWhilePacking, nullptr, &watch);
    // A file of gigabytes takes minutes to pack: a cancel does not wait for it.
    if (stopOnCancel)
        zip_register_cancel_callback_with_state(archive, StopWhenCancelled, nullptr, &watch);
    // The archive is written to a temporary file beside it and renamed into place, so a
    // failure here leaves no zip work file.
    if (zip_close(archive) != 0) {
        if (!stopOnCancel || !state.CancelFlag) return fail(zip_strerror(archive));
        zip_discard(archive);
        std::remove(zipPath.c_str());
        return false;
    }
    return true;
}

} // namespace reelkeep
