#pragma once

#include "shell/program.h"
#include "tape/tape_stream.h"

namespace reelkeep {

// The stream as the runs of this program drive it: the operator (or the loader) brings the
// next tape, a failed block shows the tape error box and cancels the run, the window stays
// alive between blocks, and each record's name goes to the status line and its bytes into
// TapeBytes.
class ProgramStream final : public TapeStream {
  public:
    explicit ProgramStream(Program& program);

    bool Cancelled() const override;
    void KeepResponsive(int rounds) override;
    void ReportTapeFailure(TapeCode code) override;
    void ChangeTapeOnWrite(TapeHandle& handle) override;
    bool ChangeTapeAtEarlyWarning(TapeHandle& handle) override;
    void ChangeTapeOnRead(TapeHandle& handle) override;
    int TapeNumber() const override;
    TapeHandle OpenDrive() override;
    void CloseDrive(TapeHandle& handle, int ms) override;
    bool RewindDrive() override;
    void ShowStep(const std::string& text) override;
    std::string DecodeName(const std::string& name) const override;
    void CountRecord(std::int64_t bytes) override;
    void ShowRecord(const std::string& name) override;

  private:
    Program& program_;
};

} // namespace reelkeep
