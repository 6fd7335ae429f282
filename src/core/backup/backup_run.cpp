#include "backup/backup_run.h"

#include "backup/backup_encryption.h"

#include "backup/backup_displays.h"
#include "backup/backup_session.h"
#include "backup/disk_image_backup.h"
#include "backup/file_storing.h"
#include "backup/run_list_storing.h"
#include "backup/source_walk.h"
#include "common/byte_units.h"
#include "common/date_time.h"
#include "common/errors.h"
#include "disk/disk_list.h"
#include "job/job_file.h"
#include "job/job_lists.h"
#include "job/job_options.h"
#include "notify/protocol_mail.h"
#include "restore/catalog_file.h"
#include "restore/end_marker.h"
#include "restore/verify_run.h"
#include "shell/busy_cursor.h"
#include "shell/busy_state.h"
#include "shell/external_job.h"
#include "shell/protocol.h"
#include "shell/shown_lists.h"
#include "shell/work_dir.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/overwrite_rules.h"
#include "tape/tape_change.h"
#include "tape/tape_commands.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace reelkeep {
namespace {

constexpr const char* kBackupHolder = "Start Backup";
constexpr int kMaxWaitSeconds = 2147483; // the milliseconds fit a signed 32-bit number
constexpr double kOneSecond = 1.0 / 86400.0;

// Starts a command and sleeps its wait time; false when it did not start.
bool RunCommandAndWait(Program& program, const std::string& command, const std::string& waitText) {
    if (!RunExternalJob(program.host, command)) return false;
    const auto seconds = ParseWaitTime(waitText);
    if (!seconds)
        WriteProtocolLine(program, "Wait Time \"" + waitText +
                                       "\" is not a whole number of seconds; no wait.");
    // The whole program waits, as the command may need the drive or the files first.
    else if (*seconds > 0)
        program.clock.SleepMs(std::int64_t{*seconds} * 1000);
    return true;
}

// Writes tape 1 of a new set; false (the run ends) when no tape may take it or block 0 was
// not written. Only a description that was written overwrote the set before it.
bool NewTapeSet(Program& program) {
    const auto replaced = ChooseTapeForNewSet(program);
    if (!replaced) {
        program.state.CancelFlag = true;
        return false;
    }
    TTapeDescription description(program.state.TapeDescription);
    description.SetDescriptionText("Tape");
    description.SetSetDate(program.clock.Now());
    description.SetTapeNumber(1);
    program.state.TapeDescription = description.bytes();
    ChooseKeyCheckOfNewSet(program);
    if (!WriteTapeDescription(program, description)) {
        program.state.CancelFlag = true;
        return false;
    }
    ReportOverwrittenTape(program, *replaced);
    return true;
}

// The drive refused the last block, which holds the end marker: every file whose data ends in
// it is not on tape whole. They are named and counted as not saved (the catalog, whose end is
// in it too, is lost with them; the error box said so).
void NameFilesOfLostLastBlock(Program& program, BackupSession& session, std::int64_t lastBlock) {
    ProgramState& s = program.state;
    std::vector<TCatalogRecord> onLastTape;
    try {
        std::int64_t before = 0;
        ForEachCatalogRecord(s.CatalogPath, [&](const TCatalogRecord& record) {
            // Block numbers start again on each tape: only the last tape's records count.
            if (record.Position.BlockNumber < before) onLastTape.clear();
            before = record.Position.BlockNumber;
            onLastTape.push_back(record);
        });
    } catch (const RunError& error) {
        WriteProtocolLine(program, std::string("The files in the refused last block cannot be "
                                               "named: ") +
                                       error.what());
    }
    std::remove(s.CatalogPath.c_str());
    for (const TCatalogRecord& record : onLastTape)
        if (record.Position.BlockNumber == lastBlock && record.Position.FillOffset > 0)
            Skip(program, session, record.Name, 0,
                 "The tape drive did not take the last block, which holds the end of it.");
}

// Steps 11 to 15: the sources, then the catalog and the end marker, also after a cancel.
// Gives whether a cancel was set while the sources were written.
bool WriteSources(Program& program, BackupSession& session) {
    ProgramState& s = program.state;
    {
        TapeHandle probe = OpenTape(program);
        const bool opened = probe != nullptr;
        CloseTape(program.clock, probe, 1);
        if (!opened) return s.CancelFlag;
    }
    const std::vector<std::string>& include = program.job.IncludeList;
    try {
        if (program.job.Append && s.DescriptionValid) {
            SendPathToTape(program, session, include.front(), SaveMode::Append);
        } else if (NewTapeSet(program)) {
            SendPathToTape(program, session, include.front(), SaveMode::NewTape);
        } else {
            return true;
        }
        PumpMessages(program.host, 1);
        for (std::size_t i = 1; i < include.size(); ++i) {
            SendPathToTape(program, session, include[i], SaveMode::Further);
            PumpMessages(program.host, 1);
        }
        StoreRunList(program, session);
        session.catalog.Close();
        if (session.Recorder) session.Recorder->CatalogClosed(session.CarriedRecords);
    } catch (const RunError& error) {
        // The catalog work file cannot be made: what is on tape still gets its end marker.
        ShowErrorBox(program, error.what());
        try {
            session.catalog.Close();
        } catch (const RunError&) {
        }
    }
    const bool cancelled = s.CancelFlag;
    // After a failed tape change the drive holds no tape of the set: a catalog written now
    // would land on another tape.
    if (!session.StreamBegun || program.tape.StreamTapeGone) return cancelled;

    TTapePosition catalogPosition = program.tape.StreamPosition;
    s.CancelFlag = false;
    const std::int64_t skippedBefore = session.Skipped;
    // Its header carries the checksum the catalog writer took of it, as no header follows.
    session.NextRunFile =
        BackupSession::RunFile{s.CatalogPath, session.catalog.DataCrc(), std::nullopt};
    SendPathToTape(program, session, s.CatalogPath, SaveMode::Further);
    session.NextRunFile.reset();
    PumpMessages(program.host, 10);
    // Without its catalog the set restores only through the sequential load: the run failed.
    if (session.Skipped != skippedBefore) {
        ShowErrorBox(program, "The catalog " + s.CatalogPath +
                                  " could not be stored on tape; the files of this backup can "
                                  "only be found with <Load Catalog sequentiell>.");
        // The marker then stands where the catalog would have begun, which a refused block
        // may have moved back.
        catalogPosition = program.tape.StreamPosition;
    }
    if (!session.StreamBegun) return true;
    TapeHandle handle = OpenTape(program);
    const std::int64_t lastBlock = program.tape.StreamPosition.BlockNumber;
    if (handle && !WriteEndMarker(program, handle, catalogPosition))
        NameFilesOfLostLastBlock(program, session, lastBlock);
    else if (handle && session.Recorder)
        session.Recorder->Finish(session.CarriedRecords, TTapeDescription(s.TapeDescription),
                                 !cancelled && !s.CancelFlag);
    CloseTape(program.clock, handle, 1);
    return cancelled || s.CancelFlag;
}

void WriteStatistics(Program& program, BackupSession& session, double runStart) {
    const ProgramState& s = program.state;
    const double now = program.clock.Now();
    const std::string status = "Backup finished at: " + FormatDateTime(now) +
                               "  Elapsed Time: " + FormatLongTime(now - runStart) + "  <" +
                               std::to_string(s.SourceBytes / kMebibyte) + "MB>";
    program.host.SetText(Shown::StatusLine, status);
    WriteProtocolLine(program, "");
    program.host.SetValue(Shown::BackupFiles, static_cast<double>(s.FilesProcessed));
    const auto shown = [](std::int64_t value) { return std::to_string(value < 0 ? 0 : value); };
    WriteProtocolLine(program, std::to_string(s.FilesProcessed) + " Files proceded.");
    WriteProtocolLine(program, std::to_string(session.Skipped) + " Files skipped.");
    WriteProtocolLine(program, shown(session.ShownSourceMB) + " MB proceded.");
    WriteProtocolLine(program, shown(session.ShownTapeMB) + " Compressed MB proceded.");
    WriteProtocolLine(program,
                      RateText(session.ShownRateCents < 0 ? 0 : session.ShownRateCents) + " MB/s");
    WriteProtocolLine(program, "");
    WriteProtocolLine(program, status);
}

// The busy state and cursor of the run; left also when a failure ends the run by an exception,
// so the job controls come back.
class BusyRun {
  public:
    explicit BusyRun(Program& program) : program_(program) {
        EnterBusyState(program.host);
        cursor_ = BeginBusyCursor(program.host);
    }
    ~BusyRun() { Leave(); }
    BusyRun(const BusyRun&) = delete;
    BusyRun& operator=(const BusyRun&) = delete;
    void Leave() {
        if (left_) return;
        left_ = true;
        EndBusyCursor(program_.host, cursor_);
        LeaveBusyState(program_.host);
    }

  private:
    Program& program_;
    Cursor cursor_ = Cursor::Default;
    bool left_ = false;
};

// The run itself, holding the drive; BackupRunning is cleared by the caller on every path.
RunOutcome Run(Program& program) {
    ProgramState& s = program.state;
    JobOptions& job = program.job;
    NormaliseList(program.host, program.job, JobList::Exclude);
    NormaliseList(program.host, program.job, JobList::Include);
    if (job.IncludeList.empty()) {
        const std::string text = "The include list is empty: there is nothing to back up. "
                                 "Add directories or files on the \"Backup\" page first.";
        WriteProtocolLine(program, text);
        program.host.MessageBox(text, "Error", MessageKind::Error, Buttons::Ok);
        s.CancelFlag = true;
        return {RunEnd::Stopped, 0};
    }

    SetMailBody(program.host, program.state, {});
    s.BackupRunning = true;
    s.CancelFlag = false;
    program.tape.StreamTapeGone = false;
    program.tape.KeepSetsForDays = job.KeepSetsForDays;
    program.host.ShowPage(Shown::BackupPage);
    for (Shown display :
         {Shown::SourceMegabytes, Shown::TapeMegabytes, Shown::BackupFiles, Shown::SkippedFiles})
        program.host.SetValue(display, 0);
    s.FilesProcessed = 0;
    s.FilesNotSaved = 0;
    const double runStart = program.clock.Now();
    s.RunStartTime = runStart - kOneSecond;
    s.SourceBytes = 0;
    s.TapeBytes = 0;
    BackupSession session(program, job.Softcompression);
    // Only an encrypted run keeps a passphrase, and only its sets get a check value.
    s.TapePassphrase.clear();
    program.tape.KeyCheckToWrite.reset();
    if (job.Encrypt && !PrepareEncryptedBackup(program, session)) return {RunEnd::Stopped, 0};

    BusyRun busy(program);
    if (!IsDiskLine(job.IncludeList.front())) {
        const std::string& level = job.LevelOfRun.empty() ? job.Level : job.LevelOfRun;
        // A job that uses levels stores a run list with each run, its full ones too.
        session.Recorder =
            std::make_unique<RunRecorder>(program, ParseLevel(level).value_or(BackupLevel::Full),
                                          job.Level != "Full" || level != "Full");
        // The run's rows follow its catalog work file as it grows.
        RunRecorder* recorder = session.Recorder.get();
        session.catalog.OnRecord = [recorder](std::uint64_t index, const TCatalogRecord& record) {
            recorder->Recorded(index, record);
        };
        session.catalog.OnDrop = [recorder](std::uint64_t index) { recorder->Dropped(index); };
    }
    WriteFramedLine(program, "Backup startet at: " + FormatDateTime(runStart) +
                                 (session.Recorder ? "  " + session.Recorder->LevelText() : ""));
    if (session.Recorder)
        for (const std::string& note : session.Recorder->Notes())
            WriteProtocolLine(program, note);

    if (!job.DoBeforeBackup.empty() &&
        !RunCommandAndWait(program, job.DoBeforeBackup, job.DoBeforeBackupWaitTime)) {
        busy.Leave();
        WriteFramedLine(program, "Error in before Backup Parameter");
        s.CancelFlag = true;
        // An unattended run that could not begin still tells the operator.
        if (job.SendProtocollEmail) SendProtocolMail(program);
        return {RunEnd::Stopped, 0};
    }

    bool cancelled = false;
    if (IsDiskLine(job.IncludeList.front())) {
        const auto disk = DiskNumberOfLine(job.IncludeList.front());
        if (disk)
            cancelled = !BackupDiskImage(program, session, *disk);
        else
            ShowErrorBox(program, "\"" + job.IncludeList.front() +
                                      "\" names no disk: write \"harddisk \" and its number.");
        cancelled = cancelled || !disk;
    } else {
        cancelled = WriteSources(program, session);
    }

    // A cancel (or an error that stopped the run) is said in the protocol, not only shown.
    if (cancelled || s.CancelFlag)
        WriteProtocolLine(program, "Backup cancelled at: " + FormatDateTime(program.clock.Now()) +
                                       "; the files below were saved until then.");
    WriteStatistics(program, session, runStart);
    busy.Leave();
    if (cancelled) s.CancelFlag = true;

    bool verified = true;
    if (!s.CancelFlag && job.VerifyAfterBackup) {
        const VerifyOutcome outcome = VerifyTape(program);
        verified = !outcome.incomplete && outcome.defective == 0;
    }
    program.host.ShowPage(Shown::ProtocolPage);
    if (!s.CancelFlag && job.EjectTapeAfterBackup) EjectTape(program, false);
    s.BackupRunning = false;
    if (!job.DoAfterBackup.empty() &&
        !RunCommandAndWait(program, job.DoAfterBackup, job.DoAfterBackupWaitTime)) {
        s.CancelFlag = true;
        WriteFramedLine(program, "Error in after Backup Parameter");
    }
    if (job.SendProtocollEmail) SendProtocolMail(program);
    if (!s.CancelFlag && job.ExitAfterBackup) program.host.RequestExit();
    if (s.CancelFlag) return {RunEnd::Stopped, 0};
    return {verified ? RunEnd::Finished : RunEnd::Failed, static_cast<int>(s.FilesNotSaved)};
}

// Clears BackupRunning however the run ends, also by an exception.
class BackupRunningScope {
  public:
    explicit BackupRunningScope(Program& program) : program_(program) {}
    ~BackupRunningScope() { program_.state.BackupRunning = false; }
    BackupRunningScope(const BackupRunningScope&) = delete;
    BackupRunningScope& operator=(const BackupRunningScope&) = delete;

  private:
    Program& program_;
};

} // namespace

std::optional<int> ParseWaitTime(const std::string& text) {
    int seconds = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, seconds);
    if (text.empty() || error != std::errc() || at != end || seconds < 0 ||
        seconds > kMaxWaitSeconds)
        return std::nullopt;
    return seconds;
}

bool IsDiskLine(const std::string& line) {
    return line.rfind("harddisk", 0) == 0;
}

RunOutcome StartBackupRun(Program& program) {
    DriveGuard guard(program, kBackupHolder);
    if (!guard) return {RunEnd::Stopped, 0};
    WorkDirScope workFiles(program.host, program.state, kBackupHolder);
    if (!workFiles) return {RunEnd::Stopped, 0};
    BackupRunningScope running(program);
    // What the backup writes is in no catalog loaded before it: a restore that seeks by an
    // older load would not see the new files.
    program.tape.LoadedRecords.clear();
    return Run(program);
}

} // namespace reelkeep
