/*
 * Seals a password with a secret key kept in the user's configuration directory, and opens it
 * again, through libsodium's secretbox. ProtectPassword gets the key from LoadOrCreateKey, which
 * makes one on first use. The two readers first let SealedBytes judge the shape of a value and
 * then call Unseal, which reads the key but never creates one. Writer and readers share one
 * layout, nonce, tag, ciphertext, so a change to it must be made on both sides and makes values
 * already stored unreadable.
 */
#include "job/password_protection.h"

#include "common/errors.h"
#include "shell/program_dir.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace reelkeep {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// sodium_init gives 1 when the library is already initialised, so repeated calls are fine and only
// a negative result is a failure.
void InitSodium() {
    if (sodium_init() < 0) throw RunError("The cryptography library cannot be initialised");
}

std::string ConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over: it would make the key's place depend on the
    // current directory.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/reelkeep/";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/reelkeep/";
}

// 0 when `key` holds the file's key, else the system's error number (EINVAL: not a key).
int ReadKeyFile(const std::string& path, Key& key) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    ssize_t n = ::read(fd, key.data(), key.size());
    // Kept now because close may change errno.
    const int error = n < 0 ? errno : 0;
    char extra = 0;
    // The file must hold exactly the key's 32 bytes. A shorter one fails the first test; a longer
    // one still has a byte for the second read. Both end as EINVAL.
    bool exact = n == static_cast<ssize_t>(key.size()) && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return exact ? 0 : error != 0 ? error : EINVAL;
}

bool ReadKey(const std::string& path, Key& key) {
    return ReadKeyFile(path, key) == 0;
}

// The bytes of a value shaped like one ProtectPassword writes: Base64 of nonce, tag and a
// password of at least one byte. Nothing for any other value.
std::optional<std::vector<unsigned char>> SealedBytes(const std::string& stored) {
    std::vector<unsigned char> sealed(stored.size());
    std::size_t length = 0;
    // Without an end pointer the decoder refuses a value with anything left over after the Base64
    // text, so the whole value has to be Base64.
    if (sodium_base642bin(sealed.data(), sealed.size(), stored.data(), stored.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // Nonce (24) and tag (16) take 40 bytes, so a sealed value has at least 41, which is 56 Base64
    // characters. A shorter text is never taken for a sealed one.
    if (length <= crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    sealed.resize(length);
    return sealed;
}

// The password in `sealed`, or nothing with `failure` saying why it does not open.
std::optional<std::string> Unseal(const std::vector<unsigned char>& sealed, std::string& failure) {
    const std::string path = SecretKeyPath();
    Key key{};
    // A missing key file and one without a key ask for the password to be typed again. Other
    // errors, such as a denied permission, give the system's text instead, as the key may still be
    // there.
    if (const int error = ReadKeyFile(path, key); error != 0) {
        failure = error == ENOENT ? "The mail password is sealed with the key file " + path +
                                        ", which is missing; type the password again."
                  : error == EINVAL
                      ? "The mail password is sealed with the key file " + path +
                            ", which does not hold a key; type the password again."
                      : "The mail password is sealed with the key file " + path +
                            ", which cannot be read (" + SystemErrorText(error) + ").";
        return std::nullopt;
    }
    std::string password(sealed.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES,
                         '\0');
    // The tag is checked before anything is decrypted: another key or a single changed byte gives
    // a non-zero result, not a garbled password.
    const int opened = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(password.data()),
                                                  sealed.data() + crypto_secretbox_NONCEBYTES,
                                                  sealed.size() - crypto_secretbox_NONCEBYTES,
                                                  sealed.data(), key.data());
    // Wiped before the result is tested, so both ways out leave no key behind in this buffer.
    sodium_memzero(key.data(), key.size());
    if (opened != 0) {
        failure = "The mail password does not open with the key file " + path +
                  " (sealed with another key, or damaged); type the password again.";
        return std::nullopt;
    }
    return password;
}

[[noreturn]] void ThrowKeyError(const std::string& path, int error) {
    throw RunError("Cannot create/write file " + path + " (" + SystemErrorText(error) + ")");
}

// The user's key, created when there is none yet. A new key is written to a private
// temporary file and linked into place, so two programs never see half a key.
Key LoadOrCreateKey() {
    const std::string path = SecretKeyPath();
    Key key{};
    // False for a missing file and also for one that holds no key. In the second case the link
    // below meets EEXIST and the last ReadKey throws, so an existing key file is never replaced.
    if (ReadKey(path, key)) return key;
    const std::string dir = ConfigDir();
    if (!MakeDirectories(dir)) ThrowKeyError(path, errno);
    ::chmod(dir.c_str(), 0700);
    randombytes_buf(key.data(), key.size());
    std::string temp = dir + "secret.key.XXXXXX";
    int fd = ::mkstemp(temp.data()); // mode 0600
    if (fd < 0) ThrowKeyError(path, errno);
    bool written =
        ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    // Saved before close and unlink, which may set errno themselves.
    int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        ThrowKeyError(path, error);
    }
    // Unlike rename, link fails when the name exists, so the first program to get here decides the
    // key and a later one cannot replace it.
    int linked = ::link(temp.c_str(), path.c_str());
    error = errno;
    ::unlink(temp.c_str());
    if (linked != 0 && error != EEXIST) ThrowKeyError(path, error);
    // Another program may have created the key first: use the one that is in place.
    if (!ReadKey(path, key)) throw RunError("The secret key " + path + " is unusable");
    return key;
}

} // namespace

std::string SecretKeyPath() {
    return ConfigDir() + "secret.key";
}

std::string ProtectPassword(const std::string& password) {
    if (password.empty()) return "";
    InitSodium();
    Key key = LoadOrCreateKey();
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                      password.size());
    unsigned char* nonce = sealed.data();
    // Drawn anew for each value: the same key and nonce must not seal two passwords. The nonce is
    // no secret and is stored in front.
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                          nonce, key.data());
    sodium_memzero(key.data(), key.size());
    std::string text(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL, which is cut off here. A password of 8 bytes
    // gives 48 sealed bytes, a buffer of 65 and a text of 64 characters.
    text.resize(text.find('\0'));
    return text;
}

// Drops the reason for a failure; ReadStoredPassword is the one that reports it and that accepts a
// plain password.
std::optional<std::string> UnprotectPassword(const std::string& stored) {
    if (stored.empty()) return std::string();
    if (sodium_init() < 0) return std::nullopt;
    const auto sealed = SealedBytes(stored);
    if (!sealed) return std::nullopt;
    std::string failure;
    return Unseal(*sealed, failure);
}

StoredPassword ReadStoredPassword(const std::string& stored) {
    if (stored.empty()) return {};
    if (sodium_init() < 0)
        return {"", "The cryptography library cannot be initialised to open the mail password."};
    const auto sealed = SealedBytes(stored);
    if (!sealed) return {stored, ""}; // an older job file's plain password
    StoredPassword read;
    // A sealed password has at least one byte, so exactly one of `password` and `failure` is
    // filled here.
    if (auto password = Unseal(*sealed, read.failure)) read.password = std::move(*password);
    return read;
}

} // namespace reelkeep
