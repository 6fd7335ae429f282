/*
 * Encrypts, decrypts and authenticates a zip entry's data piece by piece, and makes and tests the
 * check value that tells whether a passphrase fits a tape set. Both start from DerivedKeys, which
 * turns passphrase and salt into keys. For an entry they go into a ZipCipherState, which keeps the
 * cipher position and the running HMAC between calls, so pieces have to come in entry order and
 * the code is taken once, after the last. The tape check needs only the HMAC key.
 */
#include "packing/zip_encryption.h"

#include "common/crc32c.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <new>
#include <stdexcept>

namespace reelkeep {
namespace {

using namespace zip_encryption;

constexpr int kRounds = 1000;
constexpr std::size_t kKeySize = 32;
// 2 * 32 + 2 = 66 bytes: the AES key at 0 to 31, the HMAC key at 32 to 63, the verifier at 64 and
// 65.
constexpr std::size_t kDerivedSize = 2 * kKeySize + kVerifierSize;
// Key stream made at once: AES works through many counter blocks per call.
constexpr std::size_t kStreamBlocks = 1024;
// The bytes the key stream is laid over at once, in vector registers.
using Lanes = std::uint8_t __attribute__((vector_size(32)));

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("The crypto library failed: ") + what);
}

// The algorithms, fetched once for the program.
struct Algorithms {
    EVP_CIPHER* aes = EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr);
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    const EVP_MD* sha1 = EVP_sha1();
};

// The null check stands outside the static's one-time initialisation, so after a failed fetch each
// later call throws too instead of handing out null algorithms.
const Algorithms& Fetched() {
    static const Algorithms algorithms;
    if (algorithms.aes == nullptr || algorithms.hmac == nullptr || algorithms.sha1 == nullptr)
        Fail("AES-256 or HMAC-SHA1 is not available");
    return algorithms;
}

// AES key, HMAC key and verifier of a passphrase and salt. Wiped when it goes.
struct DerivedKeys {
    std::array<std::uint8_t, kDerivedSize> bytes{};
    DerivedKeys(const std::string& passphrase, const std::uint8_t* salt) {
        if (PKCS5_PBKDF2_HMAC(passphrase.data(), static_cast<int>(passphrase.size()), salt,
                              static_cast<int>(kSaltSize), kRounds, Fetched().sha1,
                              static_cast<int>(bytes.size()), bytes.data()) != 1)
            Fail("PBKDF2");
    }
    // OPENSSL_cleanse is used because a compiler may drop a plain memset of memory that is about
    // to go. The contexts keep their own key material, so a DerivedKeys can be a short-lived
    // local.
    ~DerivedKeys() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    const std::uint8_t* AesKey() const { return bytes.data(); }
    const std::uint8_t* MacKey() const { return bytes.data() + kKeySize; }
    const std::uint8_t* Verifier() const { return bytes.data() + 2 * kKeySize; }
};

// The caller owns the returned context and frees it with EVP_MAC_CTX_free.
EVP_MAC_CTX* NewHmac(const std::uint8_t* key) {
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(Fetched().hmac);
    if (context == nullptr) throw std::bad_alloc();
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context, key, kKeySize, params) != 1) {
        EVP_MAC_CTX_free(context);
        Fail("HMAC-SHA1");
    }
    return context;
}

// Ends the computation: the context takes no more data unless it is initialised again.
std::array<std::uint8_t, 20> FinishHmac(EVP_MAC_CTX* context) {
    std::array<std::uint8_t, 20> code{};
    std::size_t length = 0;
    if (EVP_MAC_final(context, code.data(), &length, code.size()) != 1 || length != code.size())
        Fail("HMAC-SHA1");
    return code;
}

} // namespace

// AES in counter mode with the counter of AE-2 (little-endian, from 1), and the HMAC over the
// encrypted bytes.
struct ZipCipherState {
    EVP_CIPHER_CTX* aes = nullptr;
    EVP_MAC_CTX* hmac = nullptr;
    // The next block's number. It is never set back, since a repeated number would repeat key
    // stream under the same key.
    std::uint64_t counter = 1;
    // The upper 8 bytes of each block stay zero; MakeStream writes only the lower 8.
    std::array<std::uint8_t, kStreamBlocks * 16> counters{};
    std::array<std::uint8_t, kStreamBlocks * 16> stream{};
    // Key stream from streamAt up to streamSize is still unused. Both being 0 makes the first
    // Crypt ask for a new stream.
    std::size_t streamAt = 0;
    std::size_t streamSize = 0;

    explicit ZipCipherState(const DerivedKeys& keys) {
        aes = EVP_CIPHER_CTX_new();
        if (aes == nullptr) throw std::bad_alloc();
        if (EVP_EncryptInit_ex2(aes, Fetched().aes, keys.AesKey(), nullptr, nullptr) != 1 ||
            EVP_CIPHER_CTX_set_padding(aes, 0) != 1) {
            // The destructor does not run when the constructor throws, so each failure frees what
            // was made before it.
            EVP_CIPHER_CTX_free(aes);
            Fail("AES-256");
        }
        try {
            hmac = NewHmac(keys.MacKey());
        } catch (...) {
            EVP_CIPHER_CTX_free(aes);
            throw;
        }
    }
    ~ZipCipherState() {
        EVP_CIPHER_CTX_free(aes);
        EVP_MAC_CTX_free(hmac);
        OPENSSL_cleanse(stream.data(), stream.size());
    }
    ZipCipherState(const ZipCipherState&) = delete;
    ZipCipherState& operator=(const ZipCipherState&) = delete;

    // Overwrites the old stream, so it may run only when that is used up. Makes the blocks still
    // needed, at most 1024: for 20 bytes (20 + 15) / 16 = 2 blocks, or 32 bytes of key stream,
    // which leaves 12 for the next piece.
    void MakeStream(std::size_t bytes) {
        const std::size_t blocks = std::min(kStreamBlocks, (bytes + 15) / 16);
        for (std::size_t b = 0; b < blocks; ++b) {
            const std::uint64_t little = htole64(counter++);
            std::memcpy(counters.data() + 16 * b, &little, 8);
        }
        int made = 0;
        if (EVP_EncryptUpdate(aes, stream.data(), &made, counters.data(),
                              static_cast<int>(blocks * 16)) != 1 ||
            made != static_cast<int>(blocks * 16))
            Fail("AES-256");
        streamAt = 0;
        streamSize = blocks * 16;
    }

    // XOR with the key stream both encrypts and decrypts. Unused key stream carries over to the
    // next call, so the result does not depend on how the entry is cut into pieces.
    void Crypt(std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (streamAt == streamSize) MakeStream(size);
            const std::size_t take = std::min(size, streamSize - streamAt);
            const std::uint8_t* key = stream.data() + streamAt;
            std::size_t i = 0;
            // memcpy moves the lanes because the data may start at any address. 100 bytes go as
            // three lanes of 32 and 4 single bytes.
            for (; i + sizeof(Lanes) <= take; i += sizeof(Lanes)) {
                Lanes word;
                Lanes mask;
                std::memcpy(&word, data + i, sizeof word);
                std::memcpy(&mask, key + i, sizeof mask);
                word ^= mask;
                std::memcpy(data + i, &word, sizeof word);
            }
            for (; i < take; ++i)
                data[i] ^= key[i];
            streamAt += take;
            data += take;
            size -= take;
        }
    }

    // Touches only the HMAC context, and Crypt only the cipher fields, so the two steps share no
    // state.
    void Authenticate(const std::uint8_t* data, std::size_t size) {
        if (size > 0 && EVP_MAC_update(hmac, data, size) != 1) Fail("HMAC-SHA1");
    }
};

// The salt is drawn first because the keys and the verifier depend on it.
ZipEntryEncryptor::ZipEntryEncryptor(const std::string& passphrase) {
    if (RAND_bytes(preamble_.data(), static_cast<int>(kSaltSize)) != 1) Fail("random salt");
    const DerivedKeys keys(passphrase, preamble_.data());
    std::copy_n(keys.Verifier(), kVerifierSize, preamble_.data() + kSaltSize);
    state_ = std::make_unique<ZipCipherState>(keys);
}

ZipEntryEncryptor::~ZipEntryEncryptor() = default;

void ZipEntryEncryptor::Encrypt(std::uint8_t* data, std::size_t size) {
    state_->Crypt(data, size);
    state_->Authenticate(data, size);
}

void ZipEntryEncryptor::Cipher(std::uint8_t* data, std::size_t size) {
    state_->Crypt(data, size);
}

void ZipEntryEncryptor::Authenticate(const std::uint8_t* data, std::size_t size) {
    state_->Authenticate(data, size);
}

// Keeps the first 10 of the 20 HMAC bytes. It ends the HMAC, so it is called once.
std::array<std::uint8_t, kMacSize> ZipEntryEncryptor::Finish() {
    const auto code = FinishHmac(state_->hmac);
    std::array<std::uint8_t, kMacSize> mac{};
    std::copy_n(code.begin(), kMacSize, mac.begin());
    return mac;
}

ZipEntryDecryptor::ZipEntryDecryptor(const std::string& passphrase, const std::uint8_t* salt) {
    const DerivedKeys keys(passphrase, salt);
    std::copy_n(keys.Verifier(), kVerifierSize, verifier_.begin());
    state_ = std::make_unique<ZipCipherState>(keys);
}

ZipEntryDecryptor::~ZipEntryDecryptor() = default;

// Leaves the cipher and the HMAC untouched, so a wrong passphrase can be turned away before any
// data is decrypted.
bool ZipEntryDecryptor::VerifierMatches(const std::uint8_t* verifier) const {
    return CRYPTO_memcmp(verifier, verifier_.data(), kVerifierSize) == 0;
}

// The code covers the encrypted bytes, so they are hashed before Crypt overwrites them. Whether
// they were genuine shows only in Authentic, after the last piece.
void ZipEntryDecryptor::Decrypt(std::uint8_t* data, std::size_t size) {
    state_->Authenticate(data, size);
    state_->Crypt(data, size);
}

// Ends the HMAC, so it is called once, after the last Decrypt.
bool ZipEntryDecryptor::Authentic(const std::uint8_t* mac) {
    const auto code = FinishHmac(state_->hmac);
    return CRYPTO_memcmp(mac, code.data(), kMacSize) == 0;
}

namespace {

constexpr char kCheckTag[] = "RKEY";
// The salt lies at 8, the check at 24 and the CRC at 40; its 4 bytes bring the total to 44.
constexpr std::size_t kCheckSaltAt = 8;
constexpr std::size_t kCheckValueAt = kCheckSaltAt + kSaltSize;
constexpr std::size_t kCheckCrcAt = kCheckValueAt + 16;
constexpr char kCheckMessage[] = "Reelkeep tape set";

std::array<std::uint8_t, 20> CheckCode(const std::string& passphrase, const std::uint8_t* salt) {
    const DerivedKeys keys(passphrase, salt);
    EVP_MAC_CTX* hmac = NewHmac(keys.MacKey());
    std::array<std::uint8_t, 20> code{};
    try {
        // The terminating zero is left out. A change to this message would make check values
        // already written fail to open.
        if (EVP_MAC_update(hmac, reinterpret_cast<const std::uint8_t*>(kCheckMessage),
                           sizeof kCheckMessage - 1) != 1)
            Fail("HMAC-SHA1");
        code = FinishHmac(hmac);
    } catch (...) {
        EVP_MAC_CTX_free(hmac);
        throw;
    }
    EVP_MAC_CTX_free(hmac);
    return code;
}

} // namespace

SetKeyCheck MakeSetKeyCheck(const std::string& passphrase) {
    SetKeyCheck check{};
    std::memcpy(check.data(), kCheckTag, 4);
    check[4] = 1; // version
    check[5] = 1; // AE-2, AES-256
    if (RAND_bytes(check.data() + kCheckSaltAt, static_cast<int>(kSaltSize)) != 1)
        Fail("random salt");
    const auto code = CheckCode(passphrase, check.data() + kCheckSaltAt);
    std::copy_n(code.begin(), 16, check.data() + kCheckValueAt);
    // The CRC covers everything in front of it, so it is computed last. It is stored lowest byte
    // first: 0x11223344 becomes 44 33 22 11.
    const std::uint32_t crc = Crc32c(0, check.data(), kCheckCrcAt);
    for (int i = 0; i < 4; ++i)
        check[kCheckCrcAt + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return check;
}

// Needs no passphrase. Another version or cipher number counts as no check value; bytes 6 and 7
// are covered by the CRC alone.
bool IsSetKeyCheck(const std::uint8_t* bytes) {
    if (std::memcmp(bytes, kCheckTag, 4) != 0 || bytes[4] != 1 || bytes[5] != 1) return false;
    std::uint32_t crc = 0;
    for (int i = 0; i < 4; ++i)
        crc |= static_cast<std::uint32_t>(bytes[kCheckCrcAt + i]) << (8 * i);
    return Crc32c(0, bytes, kCheckCrcAt) == crc;
}

// Derives the code again from the stored salt. It looks at neither tag nor CRC, so without
// IsSetKeyCheck first, a damaged value looks like a wrong passphrase.
bool SetKeyCheckOpens(const SetKeyCheck& check, const std::string& passphrase) {
    const auto code = CheckCode(passphrase, check.data() + kCheckSaltAt);
    return CRYPTO_memcmp(code.data(), check.data() + kCheckValueAt, 16) == 0;
}

} // namespace reelkeep
