#include "common/file_descriptor.h"
#include "packing/encrypted_zip_stream.h"
#include "packing/memory_packer.h"
#include "packing/memory_unpacker.h"
#include "packing/soft_compression.h"
#include "packing/stream_packer.h"
#include "packing/zip_encryption.h"
#include "program/startup.h"
#include "scripted_host.h"
#include "shell_command.h"
#include "temp_dir.h"
#include "test_clock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace reelkeep {
namespace {

using test::ReadFile;
using test::WriteFile;

const std::string kPass = "correct horse 7";

std::string Text(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; ++i)
        text += "block " + std::to_string(i * 7919 % 100003) + " of the tape\n";
    text.resize(size);
    return text;
}

std::string Noise(std::size_t size) {
    std::mt19937 random(11);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// The encrypted zip a backup packs of `path` in memory, at `level` (0: stored).
std::string EncryptedZipOf(const std::string& path, int level, const std::string& passphrase) {
    const std::string content = ReadFile(path);
    struct stat st {};
    ::stat(path.c_str(), &st);
    MemoryPacker packer(level);
    ByteBuffer zip(MemoryPacker::ZipBound(path, content.size(), true));
    ByteBuffer scratch;
    std::copy(content.begin(), content.end(), zip.begin() + MemoryPacker::DataOffset(path));
    packer.Pack(path, st.st_mode, st.st_mtime, content.size(), zip, scratch, &passphrase);
    return std::string(zip.begin(), zip.end());
}

std::string Unpack(const std::string& zip, const std::string* passphrase, UnpackedEntry& entry) {
    MemoryUnpacker unpacker;
    return unpacker.Unpack(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size(), entry,
                           1 << 26, passphrase);
}

std::uint16_t Get16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

struct ZipEncryption : ::testing::Test {
    test::TempDir dir;
    test::ScriptedHost host;
    test::TestClock clock;
    Program program{host, clock};

    void SetUp() override { PrepareProgram(program, dir.path()); }

    // What `command` extracts into a fresh directory: the one file's bytes, or "(failed)".
    std::string ExtractedBy(const std::string& command, const std::string& into,
                            const std::string& name) {
        std::filesystem::create_directories(into);
        std::string output;
        if (!test::Shell("cd '" + into + "' && " + command + " </dev/null", &output)) {
            ADD_FAILURE() << command << ": " << output;
            return "(failed)";
        }
        return ReadFile(into + "/" + name);
    }
};

// Deflated and stored, small and across several deflate chunks: the entry is AE-2 (method
// 99, extra field 0x9901 version 2 strength 3 with the real method, CRC field 0), opens with
// the passphrase and gives the bytes; a wrong passphrase, none, and a changed byte of the
// encrypted data or of the authentication code are refused.
TEST_F(ZipEncryption, MemoryPackedEntriesAreAe2AndOpenOnlyWithThePassphrase) {
    struct Case {
        const char* name;
        std::string content;
        int level;
        std::uint16_t method;
    };
    const Case cases[] = {{"a.txt", Text(5000), 6, 8},
                          {"b.txt", Text(5000), 0, 0},
                          {"noise.bin", Noise(3 << 20), 6, 0},
                          {"large.txt", Text(3 << 20), 1, 8},
                          {"one.txt", "x", 9, 0}}; // one byte deflates to more: stored
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        WriteFile(path, c.content);
        const std::string zip = EncryptedZipOf(path, c.level, kPass);
        const std::size_t nameLength = Get16(zip, 26);
        EXPECT_EQ(Get16(zip, 6) & 1, 1);                    // encrypted
        EXPECT_EQ(Get16(zip, 8), 99);                       // AES
        EXPECT_EQ(zip.substr(14, 4), std::string(4, '\0')); // AE-2: no CRC-32
        const std::string extra = zip.substr(30 + nameLength, Get16(zip, 28));
        ASSERT_EQ(extra.size(), 11u);
        EXPECT_EQ(Get16(extra, 0), 0x9901);
        EXPECT_EQ(Get16(extra, 4), 2);
        EXPECT_EQ(extra.substr(6, 2), "AE");
        EXPECT_EQ(extra[8], 3);
        EXPECT_EQ(Get16(extra, 9), c.method);
        // Nothing of a stored file's bytes stands in the clear.
        if (c.content.size() > 100) {
            EXPECT_EQ(zip.find(c.content.substr(1000, 40)), std::string::npos);
        }

        UnpackedEntry entry;
        ASSERT_EQ(Unpack(zip, &kPass, entry), "");
        EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), c.content);

        const std::string wrong = "correct horse 8";
        EXPECT_NE(Unpack(zip, &wrong, entry), "");
        EXPECT_EQ(Unpack(zip, nullptr, entry), "encrypted entry, and no passphrase given");
        const std::size_t dataAt = 30 + nameLength + 11 + zip_encryption::kPreambleSize;
        for (const std::size_t at : {dataAt, zip.size() - 22 - 46 - nameLength - 11 - 1}) {
            std::string damaged = zip;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
            EXPECT_EQ(Unpack(damaged, &kPass, entry), "authentication code does not match");
        }
    }
}

// A file packed on every core and spooled beyond the memory bound is encrypted the same way:
// what it makes opens in memory and with the zip library through the work file.
TEST_F(ZipEncryption, StreamPackedEntryOpensInMemoryAndThroughTheWorkFile) {
    const std::string path = dir / "big.txt";
    const std::string content = Text(5 << 20) + Noise(1 << 20);
    WriteFile(path, content);
    for (const int level : {6, 0}) {
        SCOPED_TRACE(level);
        StreamPacker packer(level, dir.path(), 256 * 1024, 3);
        const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_EQ(packer
                      .Pack(
                          fd.get(), path, 0640, 1650000000, 0,
                          static_cast<std::uint32_t>(content.size()), [] { return true; }, &kPass)
                      .result,
                  StreamPackResult::Packed);
        EXPECT_EQ(packer.Deflated(), level != 0);
        std::string zip(packer.ZipSize(), '\0');
        ASSERT_EQ(packer.ReadZip(reinterpret_cast<std::uint8_t*>(zip.data()), zip.size()),
                  static_cast<ssize_t>(zip.size()));

        UnpackedEntry entry;
        ASSERT_EQ(Unpack(zip, &kPass, entry), "");
        EXPECT_TRUE(std::string(entry.data.begin(), entry.data.end()) == content);

        WriteFile(program.state.ZipPath, zip);
        const std::string workCopy = dir / "copy";
        program.state.TapePassphrase = kPass;
        ASSERT_TRUE(ExtractZipWorkFile(host, program.state, workCopy));
        EXPECT_TRUE(ReadFile(workCopy) == content);
        program.state.TapePassphrase = "not it";
        EXPECT_FALSE(ExtractZipWorkFile(host, program.state, workCopy));
        EXPECT_FALSE(std::filesystem::exists(workCopy));
    }
}

// A stored entry made while its bytes are read, sealed in pieces of any size, is laid out as the
// packer lays it out at level 0 (only the salt, verifier, encrypted bytes and code differ), and
// opens in memory, through the work file, with 7-Zip and with bsdtar.
TEST_F(ZipEncryption, EntryMadeOnTheWayIsThePackersAndOpens) {
    const std::string path = dir / "stream.txt";
    const std::string content = Text(300000) + Noise(77777);
    WriteFile(path, content);
    const auto length = static_cast<std::uint32_t>(content.size());
    EncryptedZipStream stream(path, 0640, 1650000000, length, kPass);
    std::string bytes = content;
    for (std::size_t at = 0, piece = 1; at < bytes.size(); at += piece, piece = piece * 3 + 1) {
        piece = std::min(piece, bytes.size() - at);
        stream.Seal(reinterpret_cast<std::uint8_t*>(bytes.data()) + at, piece);
    }
    const ByteBuffer tail = stream.Tail();
    const std::string zip = std::string(stream.Head().begin(), stream.Head().end()) + bytes +
                            std::string(tail.begin(), tail.end());
    ASSERT_EQ(zip.size(), stream.Size());
    EXPECT_EQ(zip.find(content.substr(1000, 60)), std::string::npos);

    StreamPacker packer(0, dir.path(), 256 * 1024, 2);
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(packer
                  .Pack(
                      fd.get(), path, 0640, 1650000000, 0, length, [] { return true; }, &kPass)
                  .result,
              StreamPackResult::Packed);
    std::string packed(packer.ZipSize(), '\0');
    ASSERT_EQ(packer.ReadZip(reinterpret_cast<std::uint8_t*>(packed.data()), packed.size()),
              static_cast<ssize_t>(packed.size()));
    ASSERT_EQ(packed.size(), zip.size());
    const std::size_t dataAt = stream.Head().size() - zip_encryption::kPreambleSize;
    EXPECT_EQ(zip.substr(0, dataAt), packed.substr(0, dataAt));
    const std::size_t trailerAt = stream.Head().size() + length + zip_encryption::kMacSize;
    EXPECT_EQ(zip.substr(trailerAt), packed.substr(trailerAt));

    UnpackedEntry entry;
    ASSERT_EQ(Unpack(zip, &kPass, entry), "");
    EXPECT_TRUE(std::string(entry.data.begin(), entry.data.end()) == content);
    WriteFile(program.state.ZipPath, zip);
    program.state.TapePassphrase = kPass;
    ASSERT_TRUE(ExtractZipWorkFile(host, program.state, dir / "copy"));
    EXPECT_TRUE(ReadFile(dir / "copy") == content);
    WriteFile(dir / "stream.zip", zip);
    EXPECT_TRUE(ExtractedBy("7zz x -y -p'" + kPass + "' '" + dir / "stream.zip" + "'", dir / "by7z",
                            "stream.txt") == content);
    EXPECT_TRUE(
        ExtractedBy("bsdtar -x --passphrase '" + kPass + "' -f '" + dir / "stream.zip" + "'",
                    dir / "bybsdtar", "stream.txt") == content);
}

// Other zip tools open what the packer makes with the passphrase alone.
TEST_F(ZipEncryption, SevenZipAndBsdtarOpenTheEncryptedEntries) {
    for (const int level : {6, 0}) {
        SCOPED_TRACE(level);
        const std::string name = "report " + std::to_string(level) + ".txt";
        const std::string content = Text(200000);
        WriteFile(dir / name, content);
        const std::string zip = dir / ("r" + std::to_string(level) + ".zip");
        WriteFile(zip, EncryptedZipOf(dir / name, level, kPass));
        const std::string seven = dir / ("7z-" + std::to_string(level));
        EXPECT_TRUE(ExtractedBy("7zz x -y -p'" + kPass + "' '" + zip + "'", seven, name) ==
                    content);
        const std::string bsdtar = dir / ("bsdtar-" + std::to_string(level));
        EXPECT_TRUE(ExtractedBy("bsdtar -x --passphrase '" + kPass + "' -f '" + zip + "'", bsdtar,
                                name) == content);
        std::string output;
        EXPECT_FALSE(test::Shell("cd '" + seven + "' && 7zz x -y -pwrong -o'" + seven + "/w' '" +
                                     zip + "' </dev/null",
                                 &output));
    }
}

// What 7-Zip writes with AES-256 opens in memory and through the work file.
TEST_F(ZipEncryption, SevenZipAesEntriesOpen) {
    const std::string content = Text(300000);
    WriteFile(dir / "seven.txt", content);
    const std::string zip = dir / "seven.zip";
    ASSERT_TRUE(test::Shell("cd '" + dir.path() + "' && 7zz a -tzip -mem=AES256 -p'" + kPass +
                            "' '" + zip + "' seven.txt >/dev/null"));
    UnpackedEntry entry;
    ASSERT_EQ(Unpack(ReadFile(zip), &kPass, entry), "");
    EXPECT_TRUE(std::string(entry.data.begin(), entry.data.end()) == content);

    std::filesystem::copy_file(zip, program.state.ZipPath,
                               std::filesystem::copy_options::overwrite_existing);
    program.state.TapePassphrase = kPass;
    ASSERT_TRUE(ExtractZipWorkFile(host, program.state, dir / "copy"))
        << ::testing::PrintToString(host.MessageTexts());
    EXPECT_TRUE(ReadFile(dir / "copy") == content);
}

// The set's check value opens with its passphrase only, and a changed byte makes it no check
// value at all.
TEST_F(ZipEncryption, SetKeyCheckTellsTheRightPassphrase) {
    const SetKeyCheck check = MakeSetKeyCheck(kPass);
    EXPECT_TRUE(IsSetKeyCheck(check.data()));
    EXPECT_TRUE(SetKeyCheckOpens(check, kPass));
    EXPECT_FALSE(SetKeyCheckOpens(check, "correct horse 8"));
    EXPECT_FALSE(SetKeyCheckOpens(check, ""));
    EXPECT_NE(MakeSetKeyCheck(kPass), check); // a salt of its own
    SetKeyCheck damaged = check;
    damaged[20] ^= 1;
    EXPECT_FALSE(IsSetKeyCheck(damaged.data()));
    const SetKeyCheck zero{};
    EXPECT_FALSE(IsSetKeyCheck(zero.data()));
}

} // namespace
} // namespace reelkeep
