#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace reelkeep {

class FileReadAhead;

// The directory of the file a run compared last, kept open so that the next file of the same
// directory is found by its name alone. Belongs to one run: a file not found in it is looked
// for by its path (its directory may have been removed and made again); a directory moved
// away keeps serving the files of this run.
class ComparedDirectory {
  public:
    ComparedDirectory() = default;
    ~ComparedDirectory();
    ComparedDirectory(const ComparedDirectory&) = delete;
    ComparedDirectory& operator=(const ComparedDirectory&) = delete;

    // The open directory of `path`, with `leaf` set to the name in it; -1 when the directory
    // does not open (the whole path serves then).
    int Of(const std::string& path, std::string& leaf);
    // Closes the kept directory.
    void Forget();

  private:
    std::string directory_;
    int fd_ = -1;
};

// A stored file's data compared, piece by piece as it arrives (from tape or from a work
// copy), with the file on disk: first its whole kilobytes, then every byte, and at the end
// that the disk file has nothing more. Nothing is written anywhere.
class DataComparison {
  public:
    enum class Verdict { Same, Missing, SizeDiffers, Differs };

    // `directories`, when given, finds the disk file through its kept directory.
    DataComparison(const std::string& diskPath, std::int64_t storedBytes,
                   ComparedDirectory* directories = nullptr);
    ~DataComparison();
    DataComparison(const DataComparison&) = delete;
    DataComparison& operator=(const DataComparison&) = delete;

    // Still comparing: no difference and no failure so far.
    bool Comparing() const { return verdict_ == Verdict::Same && fd_ >= 0; }
    // The next `size` bytes of the stored data.
    void Take(const std::uint8_t* data, std::uint32_t size);
    // The verdict once all the stored data was taken.
    Verdict Finish();

    std::int64_t DiskKilobytes() const { return diskKilobytes_; }

  private:
    // Take for a long file read ahead by its own thread.
    void TakeReadAhead(const std::uint8_t* data, std::uint32_t size);

    int fd_ = -1;
    std::int64_t storedBytes_ = 0;
    std::unique_ptr<FileReadAhead> readAhead_;
    const std::uint8_t* piece_ = nullptr; // the part of the disk's piece not yet compared
    std::size_t pieceLeft_ = 0;
    Verdict verdict_ = Verdict::Same;
    std::int64_t diskKilobytes_ = 0;
    bool mayHoldMore_ = true; // the disk file's size was not the stored size
};

// A small stored file, read from tape into memory, to be compared with its disk file away
// from the run thread.
struct FileComparison {
    std::string name;     // the stored name
    std::string diskPath; // the file it is compared with
    std::string workPath; // where a work copy would have been, for the report
    std::vector<std::uint8_t> data;
    DataComparison::Verdict verdict = DataComparison::Verdict::Same;
    std::int64_t diskKilobytes = 0;
};

// Compares `job`'s data with its disk file, found through `directory` (the calling thread's
// own), and sets its verdict.
void CompareFile(FileComparison& job, ComparedDirectory& directory);

} // namespace reelkeep
