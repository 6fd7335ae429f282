#include "tape/tape_change.h"
#include "tape/program_stream.h"

#include "shell/busy_cursor.h"
#include "shell/protocol.h"
#include "tape/autoloader.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/drive_guard.h"
#include "tape/overwrite_rules.h"
#include "tape/tape_commands.h"
#include "tape/tape_description.h"
#include "tape/tape_request.h"
#include "tape/tape_state.h"

#include <array>
#include <cstring>

namespace reelkeep {
namespace {

using namespace std::string_literals;

constexpr std::uint8_t kMaxTapeNumber = 255;

// Raises the tape number of TapeDescription; the number is one byte, so 255 cannot grow.
bool NextTapeNumber(Host& host, ProgramState& state, int& number) {
    TTapeDescription description(state.TapeDescription);
    if (description.TapeNumber() == kMaxTapeNumber) {
        state.CancelFlag = true;
        host.MessageBox("The tape number cannot be raised beyond 255; the tape set is "
                        "full. Please start a new tape set.",
                        "Error", MessageKind::Error, Buttons::Ok);
        return false;
    }
    description.SetTapeNumber(static_cast<std::uint8_t>(description.TapeNumber() + 1));
    state.TapeDescription = description.bytes();
    number = description.TapeNumber();
    return true;
}

// Ends a write that got no next tape: the drive may hold a tape of no part of the set, so
// nothing more of the run goes to tape.
void AbandonStream(ProgramState& state, TapeState& tape, TapeHandle& handle) {
    handle.reset();
    state.CancelFlag = true;
    tape.WriteFailed = true;
    tape.StreamTapeGone = true;
}

void GiveUp(Program& program, TapeHandle& handle, int number) {
    AbandonStream(program.state, program.tape, handle);
    const std::string text =
        "Tape " + std::to_string(number) + " of the tape set was not found in the drive.";
    WriteProtocolLine(program, text);
    program.host.MessageBox(text, "Error", MessageKind::Error, Buttons::Ok);
}

void OpenAfterChange(Program& program, TapeHandle& handle) {
    ProgramStream stream(program);
    MoveToBlock(stream, "1");
    program.tape.StreamPosition.BlockNumber = 1;
    handle = OpenTape(program);
    if (!handle) {
        AbandonStream(program.state, program.tape, handle);
        ShowTapeErrorBox(program, program.tape.LastError);
    }
}

// No tape may take the rest of the set: the run stops, and the tapes written so far hold their
// files for the sequential catalog load.
void StopForWantOfTape(Program& program, TapeHandle& handle, const std::string& reason,
                       int written) {
    AbandonStream(program.state, program.tape, handle);
    const std::string tapes = written == 1 ? "tape 1" : "tapes 1.." + std::to_string(written);
    const std::string text = reason + " The files saved so far on " + tapes +
                             " can be read with <Load Catalog sequentiell>.";
    WriteProtocolLine(program, text);
    program.host.MessageBox(text, "Error", MessageKind::Error, Buttons::Ok);
}

// A cartridge is in the drive and ready (a change since the last look is no absence).
bool CartridgeInDrive(ProgramState& state, TapeState& tape) {
    TapeHandle probe = OpenTapeDevice(state, tape);
    if (!probe) return false;
    MediaParameters media;
    TapeCode code = probe->GetMediaParameters(media);
    if (code == kTapeMediaChanged) code = probe->GetMediaParameters(media);
    return code == kTapeOk;
}

enum class CartridgeOffer { InDrive, AskOperator, NoneMayBeOverwritten };

// After the full tape was unloaded: whether a cartridge for the next tape is in the drive
// without the operator. Unattended, the virtual drive's magazine loads the one the overwrite
// rules pick; otherwise the cartridge the loader put in after the unload is offered, unless it
// is a tape of this set. A cartridge holding another set is still judged by the caller.
CartridgeOffer OfferNextCartridge(Program& program, double setDate, std::string& why) {
    if (RulesChooseTapes(program.tape)) {
        switch (LoadCartridgeToOverwrite(program, setDate, why)) {
        case MagazineChoice::Loaded:
            return CartridgeOffer::InDrive;
        case MagazineChoice::NoneQualifies:
            return CartridgeOffer::NoneMayBeOverwritten;
        case MagazineChoice::NoMagazine:
            break;
        }
    }
    if (!CartridgeInDrive(program.state, program.tape)) return CartridgeOffer::AskOperator;
    const auto inserted = PeekInsertedDescription(program.state, program.tape);
    if (inserted && inserted->SetDate() == setDate) return CartridgeOffer::AskOperator;
    const TapeHolds holds = WhatTapeHolds(inserted);
    if (holds != TapeHolds::BackupSet)
        WriteProtocolLine(program, "Autoloader: the drive holds the next cartridge ("s +
                                       (holds == TapeHolds::FormattedTape ? "formatted"
                                        : inserted                        ? "no backup set"
                                                                          : "blank") +
                                       "); it is taken to be written");
    return CartridgeOffer::InDrive;
}

} // namespace

void BuildEndMarker(std::uint8_t* out, std::uint32_t fillOffset, std::int64_t block) {
    out[0] = kEndMarkerNameSize;
    std::memcpy(out + 1, kEndMarkerName, kEndMarkerNameSize);
    StoreU32(out + 1 + kEndMarkerNameSize, fillOffset);
    StoreI64(out + 1 + kEndMarkerNameSize + 4, block);
}

bool IsTapeFullMarker(const std::uint8_t* block) {
    std::uint8_t marker[kTapeFullMarkerSize];
    BuildEndMarker(marker, 0, 0);
    return std::memcmp(block, marker, sizeof marker) == 0;
}

bool ChangeTapeAtEarlyWarning(Program& program, TapeHandle& handle) {
    TapeState& tape = program.tape;
    BuildEndMarker(tape.ScratchBlock.data(), 0, 0);
    const TapeCode code = handle->WriteBlock(tape.ScratchBlock.data());
    if (code != kTapeOk) {
        // No room even for the tape-full block: the physical end. A reader could not tell
        // where this tape ends, so the set cannot go on.
        ShowTapeErrorBox(program, code);
        return false;
    }
    ChangeTapeOnWrite(program, handle, true);
    // Every way the change can fail leaves no handle.
    return handle != nullptr;
}

TapeRequest RequestForTapeOfSet(Program& program, int number, double setDate,
                                const std::string& prompt) {
    TapeRequest request;
    request.prompt = prompt;
    request.load = [&program, number, setDate] {
        return LoadTapeOfSet(program, number, setDate) ? TapeStep::Done : TapeStep::Again;
    };
    request.clear = [&program] { EjectTape(program, false); };
    return request;
}

void ReportOverwrittenTape(Program& program, const TTapeDescription& old) {
    if (WhatTapeHolds(old) != TapeHolds::BackupSet) return;
    WriteProtocolLine(program, "Overwritten: " + BackupSetText(old));
    if (program.tape.SetOverwritten)
        program.tape.SetOverwritten(old.SetDate(), old.DescriptionText());
}

void ChangeTapeOnWrite(Program& program, TapeHandle& handle, bool tapeFullWritten) {
    TapeState& tape = program.tape;
    BuildEndMarker(tape.ScratchBlock.data(), 0, 0);
    if (handle) {
        if (!tapeFullWritten) {
            const TapeCode code = handle->WriteBlock(tape.ScratchBlock.data());
            if (code != kTapeOk) ShowTapeErrorBox(program, code);
        }
        // Blocks the drive still held and could not write are lost: the run fails.
        if (const TapeCode code = handle->FlushWrites(); code != kTapeOk) {
            tape.WriteFailed = true;
            tape.LastError = code;
            ShowTapeErrorBox(program, code);
        }
        handle->Prepare(PrepareOperation::Unload);
    }
    CloseTape(program.clock, handle, 1);

    const int current = TTapeDescription(program.state.TapeDescription).TapeNumber();
    WriteProtocolLine(program, kSeparatorLine);
    WriteProtocolLine(program, TapeEventText(program.clock, current, "ejected !"));
    int number = 0;
    if (!NextTapeNumber(program.host, program.state, number)) {
        AbandonStream(program.state, program.tape, handle);
        return;
    }
    const double setDate = TTapeDescription(program.state.TapeDescription).SetDate();

    // The first change takes the cartridge the loader offers; the operator is asked only when
    // there is none or it was refused. A magazine's overwrite rules then choose the cartridge.
    std::optional<TTapeDescription> inserted;
    const auto noneMayBeOverwritten = [&](const std::string& why) {
        StopForWantOfTape(program, handle, "No cartridge may be overwritten: " + why + ".",
                          current);
        return TapeStep::Stop;
    };
    TapeRequest request;
    request.prompt =
        "Tape full! Please insert Tape " + std::to_string(number) + " and press then ok!";
    request.load = [&] {
        std::string why;
        const CartridgeOffer offer = OfferNextCartridge(program, setDate, why);
        if (offer == CartridgeOffer::NoneMayBeOverwritten) return noneMayBeOverwritten(why);
        return offer == CartridgeOffer::AskOperator ? TapeStep::Again : TapeStep::Done;
    };
    request.afterAsking = [&] {
        std::string why;
        if (RulesChooseTapes(program.tape) &&
            LoadCartridgeToOverwrite(program, setDate, why) == MagazineChoice::NoneQualifies)
            return noneMayBeOverwritten(why);
        return TapeStep::Done;
    };
    request.judge = [&] {
        inserted = PeekInsertedDescription(program.state, program.tape);
        const TapeJudgement judgement = JudgeInsertedTape(program, inserted, setDate);
        if (judgement.verdict == TapeVerdict::Take) return TapeStep::Done;
        if (judgement.verdict != TapeVerdict::Refused) return TapeStep::Again;
        StopForWantOfTape(program, handle, judgement.reason, current);
        return TapeStep::Stop;
    };
    // The tape was unloaded above; a refused one is unloaded before the operator is asked.
    request.clear = [&program] {
        if (TapeHandle h = OpenTapeDevice(program.state, program.tape))
            h->Prepare(PrepareOperation::Unload);
    };
    request.clearBeforeFirstAsk = false;
    switch (RequestTape(program, request)) {
    case TapeRequestEnd::Arrived:
        break;
    case TapeRequestEnd::Cancelled:
        AbandonStream(program.state, program.tape, handle);
        return;
    case TapeRequestEnd::Stopped:
        return;
    case TapeRequestEnd::NotFound:
        GiveUp(program, handle, number);
        return;
    }

    WriteProtocolLine(program, TapeEventText(program.clock, number, "loaded !"));
    WriteProtocolLine(program, kSeparatorLine);
    // A tape that refused its description holds nothing of the set and was not overwritten.
    if (!WriteTapeDescription(program, TTapeDescription(program.state.TapeDescription))) {
        AbandonStream(program.state, program.tape, handle);
        return;
    }
    if (inserted) ReportOverwrittenTape(program, *inserted);
    OpenAfterChange(program, handle);
}

void ChangeTapeOnRead(Program& program, TapeHandle& handle) {
    CloseTape(program.clock, handle, 1);
    const int current = TTapeDescription(program.state.TapeDescription).TapeNumber();
    WriteProtocolLine(program, kSeparatorLine);
    WriteProtocolLine(program, TapeEventText(program.clock, current, "ejected !"));
    int expected = 0;
    if (!NextTapeNumber(program.host, program.state, expected)) return;
    const double setDate = TTapeDescription(program.state.TapeDescription).SetDate();

    TapeRequest request = RequestForTapeOfSet(program, expected, setDate,
                                              "Tape at end! Please insert Tape " +
                                                  std::to_string(expected) + " and press then ok!");
    request.judge = [&program, expected, setDate] {
        program.state.TapeDescription = ReadTapeDescription(program).bytes();
        const TTapeDescription now(program.state.TapeDescription);
        return now.TapeNumber() == expected && now.SetDate() == setDate ? TapeStep::Done
                                                                        : TapeStep::Again;
    };
    switch (RequestTape(program, request)) {
    case TapeRequestEnd::Arrived:
        break;
    case TapeRequestEnd::NotFound:
        GiveUp(program, handle, expected);
        return;
    default:
        handle.reset();
        return;
    }
    WriteProtocolLine(program, TapeEventText(program.clock, expected, "loaded !"));
    WriteProtocolLine(program, kSeparatorLine);
    OpenAfterChange(program, handle);
}

} // namespace reelkeep
