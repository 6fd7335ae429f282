#pragma once

#include "shell/program.h"

#include <array>
#include <cstdint>
#include <string>

namespace reelkeep {

inline constexpr std::size_t kTapeDescriptionSize = 296;

// What loading the description says of a tape that holds data but no readable description,
// and of a blank tape (no data at all), which a backup takes as it is.
inline const std::string kNoTapeDescriptionText =
    "The Tape description could not found! Please format Tape.";
inline const std::string kBlankTapeText =
    "This tape is blank: it holds no backup yet. A backup writes to it as it is; Tape > Format "
    "Tape gives it a name first.";

// Geometry of an imaged disk, 24 bytes at offset 272 of the description.
struct TDiskGeometry {
    std::int64_t Cylinders = 0;
    std::uint32_t MediaType = 0;
    std::uint32_t TracksPerCylinder = 0;
    std::uint32_t SectorsPerTrack = 0;
    std::uint32_t BytesPerSector = 0;
};

// The 296-byte record at the start of block 0, kept as its bytes so that fields nobody sets
// (alignment, bytes behind the text, the geometry of another tape) are written as they stand.
//   0  8  SetDate (double, days since 30 Dec 1899; <= 1.0 means no valid description)
//   8  1  TapeNumber (1..254; 255 = no number)
//   9  1  text length
//  10 255 DescriptionText
// 265  7  alignment
// 272 24  DiskGeometry
class TTapeDescription {
  public:
    using Bytes = std::array<std::uint8_t, kTapeDescriptionSize>;

    TTapeDescription() { bytes_.fill(0); }
    explicit TTapeDescription(const Bytes& bytes) : bytes_(bytes) {}

    const Bytes& bytes() const { return bytes_; }
    Bytes& bytes() { return bytes_; }

    double SetDate() const;
    void SetSetDate(double date);
    std::uint8_t TapeNumber() const { return bytes_[8]; }
    void SetTapeNumber(std::uint8_t number) { bytes_[8] = number; }
    // The text as its length byte says; bytes behind it are kept.
    std::string DescriptionText() const;
    // Cut at 255 bytes on a character boundary.
    void SetDescriptionText(const std::string& text);
    TDiskGeometry DiskGeometry() const;
    void SetDiskGeometry(const TDiskGeometry& geometry);

  private:
    Bytes bytes_;
};

// A set date as the caption shows it; "?" for a date no calendar holds.
std::string DescriptionDateText(double date);

// Rewinds and writes the description into block 0; sets the window caption. False when the
// block was not written (the error box has been shown).
bool WriteTapeDescription(Program& program, const TTapeDescription& description);
// Rewinds and reads block 0; reports what it found and sets the caption.
TTapeDescription ReadTapeDescription(Program& program);
// Reads a block 0 that holds the description as its first file record "header.tap". Gives
// the first 272 bytes of a description (zero unless found).
std::array<std::uint8_t, 272> ReadHeaderFileDescription(Program& program);
// The window caption for a description; sets DescriptionValid when its date is valid.
std::string DescriptionCaption(ProgramState& state, const TTapeDescription& description);
// "Load Tape Description": TapeDescription := ReadTapeDescription.
void LoadTapeDescription(Program& program);
// Before a set is read from its start: asks until tape 1 of the current set is inserted.
// False when the operator cancelled the request (CancelFlag is then set).
bool EnsureFirstTapeOfSet(Program& program);
// Asks until tape `number` of the current set is inserted (the autoloader loads it where it
// can). False when the operator cancelled the request (CancelFlag is then set).
bool EnsureTapeOfSet(Program& program, int number);

} // namespace reelkeep
