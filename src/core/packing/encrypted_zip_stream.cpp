/*
 * Builds a stored, encrypted zip entry in pieces: the constructor prepares the head, Seal encrypts
 * the data in place, Tail gives the MAC and the trailer. The caller's thread ciphers while a
 * helper authenticates the piece before, passed through the single slot `pending_` under `lock_`.
 * Pieces must come in stream order, and a sealed buffer must stay unchanged until Settle returns.
 */
#include "packing/encrypted_zip_stream.h"

#include "packing/zip_encryption.h"

#include <algorithm>
#include <system_error>

namespace reelkeep {

EncryptedZipStream::EncryptedZipStream(const std::string& path, std::uint32_t mode,
                                       std::time_t mtime, std::uint32_t length,
                                       const std::string& passphrase)
    : entry_(ZipEntryOf(path, mode, mtime, 0)), length_(length),
      encryptor_(std::make_unique<ZipEntryEncryptor>(passphrase)) {
    entry_.encrypted = true;
    data_.method = ZipMethod::Stored;
    data_.fileSize = length;
    data_.dataSize = std::size_t{length} + zip_encryption::kOverhead;
    tailSize_ = zip_encryption::kMacSize + ZipTrailerSize(entry_);
    const auto& preamble = encryptor_->Preamble();
    head_.resize(ZipLocalHeaderSize(entry_));
    WriteZipLocalHeader(entry_, data_, head_.data());
    head_.insert(head_.end(), preamble.begin(), preamble.end());
    // Started last, since the thread uses the members set up above.
    try {
        authenticator_ = std::thread([this] { Authenticate(); });
    } catch (const std::system_error&) {
        // Without a thread Seal authenticates what it encrypted before it returns.
    }
}

EncryptedZipStream::~EncryptedZipStream() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Set under the lock, so the helper cannot miss it between testing its condition and going
        // to sleep.
        stopping_ = true;
    }
    changed_.notify_all();
    if (authenticator_.joinable()) authenticator_.join();
}

void EncryptedZipStream::Authenticate() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || pending_ != nullptr; });
        // What is handed over is authenticated before the thread ends.
        if (pending_ == nullptr) return;
        const std::uint8_t* data = pending_;
        const std::size_t size = pendingSize_;
        // `pending_` stays set while the lock is released, which tells Settle that the buffer is
        // still being read.
        guard.unlock();
        std::exception_ptr failed;
        try {
            encryptor_->Authenticate(data, size);
        } catch (...) {
            failed = std::current_exception();
        }
        guard.lock();
        // Only the first failure is kept. It is never cleared, so later calls to SettleOrThrow
        // throw it again.
        if (failed && !failed_) failed_ = failed;
        pending_ = nullptr;
        changed_.notify_all();
    }
}

void EncryptedZipStream::Settle() {
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [this] { return pending_ == nullptr; });
}

void EncryptedZipStream::SettleOrThrow() {
    Settle();
    std::lock_guard<std::mutex> guard(lock_);
    if (failed_) std::rethrow_exception(failed_);
}

void EncryptedZipStream::Seal(std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    // Ciphering comes before the wait so that both threads work at once: piece 2 is ciphered while
    // piece 1 is authenticated, then waits for the slot.
    encryptor_->Cipher(data, size);
    SettleOrThrow();
    if (!authenticator_.joinable()) {
        encryptor_->Authenticate(data, size);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        pending_ = data;
        pendingSize_ = size;
    }
    changed_.notify_all();
}

ByteBuffer EncryptedZipStream::Tail() {
    // The MAC covers the last piece too, so Finish must not run before the helper is done.
    SettleOrThrow();
    ByteBuffer tail(tailSize_);
    const auto mac = encryptor_->Finish();
    std::copy(mac.begin(), mac.end(), tail.begin());
    WriteZipTrailer(entry_, data_, tail.data() + mac.size());
    return tail;
}

} // namespace reelkeep
