#pragma once

#include <cstdint>
#include <string>

namespace reelkeep {

// A stored file's data compared, piece by piece as it arrives (from tape or from a work
// copy), with the file on disk: first its whole kilobytes, then every byte, and at the end
// that the disk file has nothing more. Nothing is written anywhere.
class DataComparison {
  public:
    enum class Verdict { Same, Missing, SizeDiffers, Differs };

    DataComparison(const std::string& diskPath, std::int64_t storedBytes);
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
    int fd_ = -1;
    Verdict verdict_ = Verdict::Same;
    std::int64_t diskKilobytes_ = 0;
};

} // namespace reelkeep
