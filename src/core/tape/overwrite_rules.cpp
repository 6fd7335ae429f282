/*
 * Decides whether the tape in the drive may be overwritten. The description in block 0 is read and
 * sorted by WhatTapeHolds; a tape of the set being written is refused outright, and otherwise only
 * a backup set is protected, by a question to the user or, when RulesChooseTapes says so, by its
 * age. ChooseTapeForNewSet joins these steps for a new backup and may have another cartridge
 * loaded, which is then judged afresh.
 */
#include "tape/overwrite_rules.h"

#include "shell/protocol.h"
#include "tape/autoloader.h"
#include "tape/drive_access.h"
#include "tape/tape_state.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace reelkeep {

TapeHolds WhatTapeHolds(const std::optional<TTapeDescription>& description) {
    if (!description || description->SetDate() <= 1.0) return TapeHolds::Nothing;
    const std::string text = description->DescriptionText();
    // Has to come before the search below: "Empty Tape" contains "Tape" and would count as a
    // backup set.
    if (text.rfind("Empty Tape", 0) == 0) return TapeHolds::FormattedTape;
    if (text.find("Tape") != std::string::npos || text.find("Disk") != std::string::npos)
        return TapeHolds::BackupSet;
    return TapeHolds::Nothing;
}

std::string BackupSetText(const TTapeDescription& description) {
    const std::string number = description.TapeNumber() == 255
                                   ? std::string()
                                   : "tape " + std::to_string(description.TapeNumber()) + " of ";
    return number + "the tape set \"" + description.DescriptionText() + "\" from " +
           DescriptionDateText(description.SetDate());
}

std::optional<TTapeDescription> PeekInsertedDescription(ProgramState& state, TapeState& tape) {
    TapeHandle handle = OpenTapeDevice(state, tape);
    if (!handle) return std::nullopt;
    std::int64_t stood = 0;
    const bool known = handle->GetPosition(tape.PositionType, stood) == kTapeOk;
    std::array<std::uint8_t, kTapeBlockSize> block{};
    std::optional<TTapeDescription> result;
    // If either step fails there is no description, and WhatTapeHolds takes that as Nothing.
    if (handle->Rewind() == kTapeOk && handle->ReadBlock(block.data()) == kTapeOk) {
        TTapeDescription::Bytes bytes;
        std::memcpy(bytes.data(), block.data(), bytes.size());
        result = TTapeDescription(bytes);
    }
    // An erase works from where the tape stands; the look at block 0 must not move that.
    if (known && stood > 0)
        handle->SeekBlock(tape.BlockPositionMethod, stood);
    else
        handle->Rewind();
    return result;
}

bool RulesChooseTapes(TapeState& tape) {
    return tape.Unattended && !tape.NoOperator;
}

bool KeptForItsAge(TapeState& tape, Clock& clock, const TTapeDescription& description) {
    const int days = tape.KeepSetsForDays;
    if (days <= 0) return false;
    // The age counts from the later of the set's date and its last known write. With 7 days to
    // keep, a set dated 100.0 and last written at 103.5 is 6.5 days old at 110.0 and is kept; by
    // its date alone it would be 10 days old and free.
    double written = description.SetDate();
    if (tape.LastWriteOfSet)
        if (const auto last = tape.LastWriteOfSet(written, description.DescriptionText()))
            written = std::max(written, *last);
    return clock.Now() - written < days;
}

std::string KeepSetsText(TapeState& tape) {
    return "younger than " + std::to_string(tape.KeepSetsForDays) +
           " days (\"Keep sets for days\")";
}

bool AskToDestroySet(Host& host, const TTapeDescription& held, const std::string& what) {
    const std::string text = "The inserted tape holds " + BackupSetText(held) + ". " + what;
    return host.MessageBox(text, "Confirm", MessageKind::Warning, Buttons::YesNoDefaultNo) ==
           Answer::Yes;
}

bool ConfirmDestroyingInsertedTape(Program& program, const std::string& question,
                                   const std::string& refusal) {
    // The age rule plays no part here: a backup set leads to the question even when
    // RulesChooseTapes holds.
    const auto inserted = PeekInsertedDescription(program.state, program.tape);
    if (WhatTapeHolds(inserted) != TapeHolds::BackupSet) return true;
    if (AskToDestroySet(program.host, *inserted, question)) return true;
    WriteProtocolLine(program, refusal + ": " + BackupSetText(*inserted));
    return false;
}

TapeJudgement JudgeInsertedTape(Program& program, const std::optional<TTapeDescription>& inserted,
                                double writingSetDate) {
    // Overwriting a tape of the set being written would destroy the backup itself.
    if (inserted && inserted->SetDate() > 1.0 && inserted->SetDate() == writingSetDate) {
        // Tested before the rules and the question, so neither age nor a Yes can release such a
        // tape. A caller with no set in progress passes 0.0, which cannot match because the date
        // must be above 1.0.
        const std::string refusal =
            "The inserted tape is tape " + std::to_string(inserted->TapeNumber()) +
            " of the tape set being written and is not overwritten. Please insert another "
            "tape.";
        WriteProtocolLine(program, refusal);
        program.host.MessageBox(refusal, "Warning", MessageKind::Warning, Buttons::Ok);
        return {TapeVerdict::AnotherTape, refusal};
    }
    if (WhatTapeHolds(inserted) != TapeHolds::BackupSet) return {};
    if (RulesChooseTapes(program.tape)) {
        if (!KeptForItsAge(program.tape, program.clock, *inserted)) return {};
        return {TapeVerdict::Refused, "The inserted tape holds " + BackupSetText(*inserted) + ", " +
                                          KeepSetsText(program.tape) + ", and is not overwritten."};
    }
    if (AskToDestroySet(program.host, *inserted, "Overwrite it?")) return {};
    const std::string kept = "Not overwritten: " + BackupSetText(*inserted);
    WriteProtocolLine(program, kept);
    return {TapeVerdict::AnotherTape, kept};
}

std::optional<TTapeDescription> ChooseTapeForNewSet(Program& program) {
    auto inserted = PeekInsertedDescription(program.state, program.tape);
    TapeJudgement judgement = JudgeInsertedTape(program, inserted, 0.0);
    // Refused comes only from the age rule, so only then is the magazine tried. A No from the user
    // gives AnotherTape, which ends below without a further box.
    if (judgement.verdict == TapeVerdict::Refused) {
        std::string why;
        switch (LoadCartridgeToOverwrite(program, 0.0, why)) {
        case MagazineChoice::Loaded:
            // A different cartridge is in the drive now, so what was read of the last one no
            // longer holds. The new judgement can be Refused again and then ends in the error box.
            ReadDriveParameters(program);
            inserted = PeekInsertedDescription(program.state, program.tape);
            judgement = JudgeInsertedTape(program, inserted, 0.0);
            break;
        case MagazineChoice::NoneQualifies:
            judgement.reason = "No cartridge may be overwritten: " + why + ".";
            break;
        // The reason from the first judgement stands.
        case MagazineChoice::NoMagazine:
            break;
        }
    }
    // A tape without a readable description is accepted too and returned as a default one, since
    // an empty result tells the caller that no tape was chosen.
    if (judgement.verdict == TapeVerdict::Take) return inserted ? inserted : TTapeDescription();
    if (judgement.verdict == TapeVerdict::Refused)
        ShowErrorBox(program, judgement.reason + " The backup is not begun.");
    return std::nullopt;
}

} // namespace reelkeep
