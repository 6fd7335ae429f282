#pragma once

#include "packing/byte_buffer.h"
#include "packing/zip_writer.h"

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace reelkeep {

class ZipEntryEncryptor;

// The one-entry zip of a stretch of a file, stored and AES-256 encrypted (AE-2), made while the
// stretch is read rather than before. A stored AE-2 entry has every header field known before
// its data is read: the sizes follow from the stretch's length and the CRC-32 field is zero. So
// the zip's size is known at once and its bytes come in order: Head(), the stretch's bytes
// through Seal(), then Tail(). Its bytes are those StreamPacker makes at level 0 with a
// passphrase, but for the salt.
// Seal encrypts at once and leaves the authentication code (HMAC-SHA1, the slower half) to a
// thread of its own, so the next stretch is read and encrypted while the last is
// authenticated. Throws std::bad_alloc, or std::runtime_error when the crypto library fails.
class EncryptedZipStream {
  public:
    // The zip of `length` bytes of the file at `path`, named with its bare name, with `mode`'s
    // permission bits and `mtime`.
    EncryptedZipStream(const std::string& path, std::uint32_t mode, std::time_t mtime,
                       std::uint32_t length, const std::string& passphrase);
    ~EncryptedZipStream(); // waits for the authentication under way
    EncryptedZipStream(const EncryptedZipStream&) = delete;
    EncryptedZipStream& operator=(const EncryptedZipStream&) = delete;

    // All bytes of the zip.
    std::uint64_t Size() const { return head_.size() + std::uint64_t{length_} + tailSize_; }
    // The bytes of the stretch it holds.
    std::uint32_t Length() const { return length_; }

    // The zip's first bytes: the local header, the salt and the passphrase verifier.
    const ByteBuffer& Head() const { return head_; }
    // Encrypts the stretch's next `size` bytes in place; Length() bytes in all, in order, from
    // one thread at a time. The encrypted bytes may be read at once, but must stay as they are
    // until the next Seal, Settle or Tail has returned: they are authenticated meanwhile.
    void Seal(std::uint8_t* data, std::size_t size);
    // Waits until the bytes sealed last are authenticated; they may change then.
    void Settle();
    // The zip's last bytes, once Length() bytes went through Seal: the authentication code,
    // the central directory and the end record.
    ByteBuffer Tail();

  private:
    void Authenticate();
    // Settles, then throws what the authentication threw.
    void SettleOrThrow();

    ZipEntryInfo entry_;
    ZipEntryData data_;
    std::uint32_t length_;
    std::size_t tailSize_;
    ByteBuffer head_;
    std::unique_ptr<ZipEntryEncryptor> encryptor_;

    // The bytes handed to the authenticating thread, until it is done with them.
    std::mutex lock_;
    std::condition_variable changed_;
    const std::uint8_t* pending_ = nullptr;
    std::size_t pendingSize_ = 0;
    std::exception_ptr failed_;
    bool stopping_ = false;
    std::thread authenticator_; // not started when no thread could be had: then Seal does it
};

} // namespace reelkeep
