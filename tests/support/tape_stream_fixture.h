#pragma once

#include "tape/autoloader.h"
#include "tape/block_stream.h"
#include "tape/drive_access.h"
#include "tape/file_record.h"
#include "tape/tape_description.h"
#include "tape/tape_state.h"
#include "tape_fixture.h"

#include <map>
#include <string>
#include <vector>

namespace reelkeep::test {

// A virtual drive whose cartridges hold `blocks` blocks, so BlockLimit is blocks - 10.
struct StreamFixture : TapeFixture {
    explicit StreamFixture(std::int64_t blocks = 4000) {
        auto settings = drive.ReadSettings();
        settings.Capacity = blocks * kTapeBlockSize;
        drive.WriteSettings(settings);
        drive.Load("tape1");
        ReadDriveParameters(program);
    }

    // Starts a new set: description "Tape", number 1, then the stream in block 1.
    TapeHandle StartSet(double date = 46000.75) {
        TTapeDescription d;
        d.SetSetDate(date);
        d.SetTapeNumber(1);
        d.SetDescriptionText("Tape");
        program.state.TapeDescription = d.bytes();
        WriteTapeDescription(program, d);
        BeginWriteStream(stream);
        return OpenTape(program);
    }

    void Write(TapeHandle& h, const std::string& bytes) {
        for (std::size_t at = 0; at < bytes.size(); at += kTapeBlockSize) {
            const auto n = std::min<std::size_t>(kTapeBlockSize, bytes.size() - at);
            WriteBlockStream(stream, h, reinterpret_cast<const std::uint8_t*>(bytes.data() + at),
                             static_cast<std::uint32_t>(n));
        }
    }

    // Writes the partly filled block without moving on, as the end of a backup does.
    void Flush(TapeHandle& h) { h->WriteBlock(program.tape.BlockBuffer.data()); }

    // The cartridges of the magazine that hold tapes 2, 3, ... of the set begun on `first`, in
    // the order of their tape numbers: where the writer's tape changes went.
    std::vector<std::string> LaterTapesOfSet(const std::string& first = "tape1") {
        std::optional<double> setDate;
        std::map<int, std::string> byNumber;
        const auto cartridges = drive.List();
        for (const CartridgeInfo& cartridge : cartridges)
            if (cartridge.Name == first)
                if (auto d = CartridgeDescription(drive, cartridge)) setDate = d->SetDate();
        for (const CartridgeInfo& cartridge : cartridges) {
            const auto d = CartridgeDescription(drive, cartridge);
            if (d && setDate && d->SetDate() == *setDate && d->TapeNumber() > 1)
                byNumber[d->TapeNumber()] = cartridge.Name;
        }
        std::vector<std::string> names;
        for (const auto& [number, name] : byNumber)
            names.push_back(name);
        return names;
    }

    std::string Image(const std::string& cartridge) { return ReadFile(drive.ImagePath(cartridge)); }
    std::string Block(const std::string& cartridge, std::int64_t block) {
        return Image(cartridge).substr(block * kTapeBlockSize, kTapeBlockSize);
    }
};

// Writes one file record as the file transfer does: the header, then the data in pieces.
inline void WriteRecordBytes(TapeStream& stream, TapeHandle& handle, const TFileHeader& header,
                             const std::string& data) {
    WriteFileHeader(stream, handle, header);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (std::uint32_t i = 1; i <= PieceCount(header.DataSize); ++i) {
        WriteBlockStream(stream, handle, bytes, PieceSize(header.DataSize, i));
        bytes += PieceSize(header.DataSize, i);
    }
}

// Deterministic bytes that differ from block to block.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
    std::string s(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

} // namespace reelkeep::test
