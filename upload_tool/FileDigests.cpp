#include "FileDigests.h"

#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bucket_courier {

namespace {

// Large enough that handing a slice to the other thread costs nothing beside hashing it, small enough that the
// slices stay in the processor's cache between the read and both hashes.
constexpr std::size_t kSliceBytes = 256 << 10;
constexpr std::size_t kSlices = 4;

class Digest {
public:
    explicit Digest(const EVP_MD* type) : mContext(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        mOk = mContext && EVP_DigestInit_ex(mContext.get(), type, nullptr) == 1;
    }
    void update(const char* data, std::size_t size) { mOk = mOk && EVP_DigestUpdate(mContext.get(), data, size) == 1; }
    // The digest in lower-case hex; false when any step failed.
    bool finish(std::string& hex) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        if (!mOk || EVP_DigestFinal_ex(mContext.get(), digest, &length) != 1)
            return false;
        static const char kHex[] = "0123456789abcdef";
        hex.clear();
        for (unsigned i = 0; i < length; ++i) {
            hex += kHex[digest[i] >> 4];
            hex += kHex[digest[i] & 0xF];
        }
        return true;
    }

private:
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> mContext;
    bool mOk = false;
};

// The slices read so far, passed to a second hash on a thread of its own. A slice is read again into its buffer
// only once that hash is through with it.
class SliceRelay {
public:
    SliceRelay(std::vector<std::vector<char>>& buffers, Digest& digest) : mBuffers(buffers), mDigest(digest) {
        mThread = std::thread([this] { run(); });
    }
    ~SliceRelay() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mFinished = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    SliceRelay(const SliceRelay&) = delete;
    SliceRelay& operator=(const SliceRelay&) = delete;

    // Waits until slice `index` may be read into its buffer.
    void waitForBuffer(std::uint64_t index) {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait(lock, [&] { return index - mHashed < kSlices; });
    }
    void publish(std::uint64_t index, std::size_t size) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSizes[index % kSlices] = size;
            mPublished = index + 1;
        }
        mChanged.notify_all();
    }

private:
    void run() {
        for (std::uint64_t index = 0;; ++index) {
            std::size_t size = 0;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mChanged.wait(lock, [&] { return mPublished > index || mFinished; });
                if (mPublished <= index)
                    return;
                size = mSizes[index % kSlices];
            }
            mDigest.update(mBuffers[index % kSlices].data(), size);
            {
                std::lock_guard<std::mutex> lock(mMutex);
                mHashed = index + 1;
            }
            mChanged.notify_all();
        }
    }

    std::vector<std::vector<char>>& mBuffers;
    Digest& mDigest;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::uint64_t mPublished = 0;
    std::uint64_t mHashed = 0;
    std::size_t mSizes[kSlices] = {};
    bool mFinished = false;
    std::thread mThread;
};

// Reads the file slice by slice into the buffers in turn, each slice hashed with `md5` here and, where there is a
// relay, handed to it; else hashed with `sha256` here too, when there is one. The size read comes back in `size`.
bool ReadSlices(int fd, std::vector<std::vector<char>>& buffers, Digest& md5, Digest* sha256, SliceRelay* relay,
                std::uint64_t& size) {
    size = 0;
    for (std::uint64_t index = 0;; ++index) {
        if (relay)
            relay->waitForBuffer(index);
        std::vector<char>& buffer = buffers[index % buffers.size()];
        ssize_t n;
        do
            n = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
        while (n < 0 && errno == EINTR);
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        const auto length = static_cast<std::size_t>(n);
        if (relay)
            relay->publish(index, length);
        else if (sha256)
            sha256->update(buffer.data(), length);
        md5.update(buffer.data(), length);
        size += length;
    }
}

} // namespace

bool ReadFileDigests(int fd, bool withSha256, FileDigests& digests) {
    Digest md5(EVP_md5());
    std::unique_ptr<Digest> sha256(withSha256 ? new Digest(EVP_sha256()) : nullptr);
    std::vector<std::vector<char>> buffers(withSha256 ? kSlices : 1, std::vector<char>(kSliceBytes));
    bool read = false;
    {
        std::unique_ptr<SliceRelay> relay;
        if (sha256) {
            try {
                relay = std::make_unique<SliceRelay>(buffers, *sha256);
            } catch (const std::system_error&) {
                // No second thread to be had: both hashes run here, one after the other on each slice.
            }
        }
        read = ReadSlices(fd, buffers, md5, sha256.get(), relay.get(), digests.size);
        // The relay's thread is through with every slice once it is gone.
    }
    digests.sha256.clear();
    return read && md5.finish(digests.md5) && (!sha256 || sha256->finish(digests.sha256));
}

} // namespace bucket_courier
