#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace reelkeep {

// The strong encryption of a zip entry, AES-256 as the AE-2 form of zip defines it: the entry's
// method is 99 and an extra field 0x9901 names the real method; its data is a 16-byte salt, a
// 2-byte passphrase verifier, the (compressed) data encrypted with AES in counter mode (a
// little-endian block counter from 1) and 10 bytes of HMAC-SHA1 over the encrypted bytes. The
// keys come from the passphrase and the salt by PBKDF2-HMAC-SHA1, 1000 rounds, 66 bytes: the
// AES key, the HMAC key and the verifier. AE-2 leaves the CRC-32 field zero.
namespace zip_encryption {
inline constexpr std::uint16_t kMethod = 99;
inline constexpr std::uint16_t kExtraId = 0x9901;
inline constexpr std::size_t kExtraSize = 11; // id, length and the 7 bytes of the field
inline constexpr std::size_t kSaltSize = 16;  // strength 3, AES-256
inline constexpr std::size_t kVerifierSize = 2;
inline constexpr std::size_t kPreambleSize = kSaltSize + kVerifierSize;
inline constexpr std::size_t kMacSize = 10;
// The bytes the encryption adds to an entry's data.
inline constexpr std::size_t kOverhead = kPreambleSize + kMacSize;
// Version 51 is needed to extract an AE-2 entry.
inline constexpr std::uint16_t kNeeded = 51;
} // namespace zip_encryption

struct ZipCipherState;

// Encrypts one entry's data as it comes, in pieces of any size. Each entry gets a salt of its
// own, so no two entries share a key stream. Throws std::bad_alloc, or std::runtime_error when
// the crypto library fails.
class ZipEntryEncryptor {
  public:
    explicit ZipEntryEncryptor(const std::string& passphrase);
    ~ZipEntryEncryptor();
    ZipEntryEncryptor(const ZipEntryEncryptor&) = delete;
    ZipEntryEncryptor& operator=(const ZipEntryEncryptor&) = delete;

    // The salt and the verifier, the first bytes of the entry's data.
    const std::array<std::uint8_t, zip_encryption::kPreambleSize>& Preamble() const {
        return preamble_;
    }
    // Encrypts the next `size` bytes of the entry in place.
    void Encrypt(std::uint8_t* data, std::size_t size);
    // Encrypt in its two steps, which may run on two threads one after the other for each
    // stretch: Cipher encrypts the next bytes in place, Authenticate takes the same encrypted
    // bytes into the code, stretch by stretch in the same order.
    void Cipher(std::uint8_t* data, std::size_t size);
    void Authenticate(const std::uint8_t* data, std::size_t size);
    // The authentication code, the entry's last bytes, once all data went through Encrypt.
    std::array<std::uint8_t, zip_encryption::kMacSize> Finish();

  private:
    std::array<std::uint8_t, zip_encryption::kPreambleSize> preamble_{};
    std::unique_ptr<ZipCipherState> state_;
};

// Decrypts one entry's data: the preamble gives the keys, then the data comes in pieces.
class ZipEntryDecryptor {
  public:
    // `salt` of kSaltSize bytes. Throws as ZipEntryEncryptor does.
    ZipEntryDecryptor(const std::string& passphrase, const std::uint8_t* salt);
    ~ZipEntryDecryptor();
    ZipEntryDecryptor(const ZipEntryDecryptor&) = delete;
    ZipEntryDecryptor& operator=(const ZipEntryDecryptor&) = delete;

    // Whether the passphrase gives the verifier at `verifier` (a wrong one does, 1 in 65,536).
    bool VerifierMatches(const std::uint8_t* verifier) const;
    // Authenticates, then decrypts, the next `size` encrypted bytes in place.
    void Decrypt(std::uint8_t* data, std::size_t size);
    // Whether the code at `mac` is the one of all bytes that went through Decrypt.
    bool Authentic(const std::uint8_t* mac);

  private:
    std::array<std::uint8_t, zip_encryption::kVerifierSize> verifier_{};
    std::unique_ptr<ZipCipherState> state_;
};

// The check value of an encrypted tape set, kept behind the description in block 0 of every
// tape: the tag "RKEY", version 1, cipher 1 (AE-2 AES-256), two zero bytes, a salt of 16
// bytes, 16 bytes of check and the CRC-32C of the 40 bytes in front.
inline constexpr std::size_t kSetKeyCheckOffset = 512;
inline constexpr std::size_t kSetKeyCheckSize = 44;
using SetKeyCheck = std::array<std::uint8_t, kSetKeyCheckSize>;

// A fresh check value of `passphrase`, with a salt of its own.
SetKeyCheck MakeSetKeyCheck(const std::string& passphrase);
// Whether `bytes` (kSetKeyCheckSize of them) hold an intact check value.
bool IsSetKeyCheck(const std::uint8_t* bytes);
// Whether `passphrase` is the one the check value was made of.
bool SetKeyCheckOpens(const SetKeyCheck& check, const std::string& passphrase);

} // namespace reelkeep
