#pragma once
// A tiny HTTP/1.1 server on a loopback port, for the faults a real S3 server will not produce on demand: answers
// that are not S3 documents, redirects, an answer that never comes or one that trickles in, a file that vanishes
// while its upload is in flight. Each connection carries one request and is closed after the answer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace uploadtest {

struct ReceivedRequest {
    std::string requestLine;          // "PUT /key HTTP/1.1"
    std::vector<std::string> headers; // "Name: value", in the order sent
    std::string body;
    std::string header(const std::string& name) const; // value of the first header of that name (any case), or ""
    bool hasHeader(const std::string& name) const;
};

class FakeHttpServer {
public:
    // The reply to a request: a full HTTP response, or empty to never answer (the connection stays open until
    // the server goes).
    using Handler = std::function<std::string(const ReceivedRequest&)>;

    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // From now on each reply is written in two steps: its first `headBytes` bytes at once, then the rest one byte
    // every `interval`, for a server that trickles its answer. Call before the first request comes.
    void setTrickle(std::chrono::milliseconds interval, std::size_t headBytes);
    // How many bytes were trickled after the head, across all connections.
    std::size_t trickledBytes() const { return mTrickled; }

    int port() const { return mPort; }
    std::string endpoint() const { return "http://localhost:" + std::to_string(mPort); }
    std::vector<ReceivedRequest> requests() const;

    // A response with the given status line tail ("403 Forbidden"), body and extra header lines.
    static std::string Response(const std::string& status, const std::string& body = "",
                                const std::string& extraHeaders = "");
    // An answer to HEAD: the headers of an object of `contentLength` bytes, without its body.
    static std::string HeadResponse(const std::string& status, std::uint64_t contentLength,
                                    const std::string& extraHeaders = "");
    // What S3 answers a PUT that it stored: 200 with the MD5 of the body received as the ETag.
    static std::string Stored(const ReceivedRequest& request);

private:
    void serve();
    void handle(int fd);

    Handler mHandler;
    int mListenFd = -1;
    int mWakePipe[2] = {-1, -1};
    int mPort = 0;
    std::atomic<bool> mStopping{false};
    std::chrono::milliseconds mTrickleInterval{0};
    std::size_t mTrickleHead = 0;
    std::atomic<std::size_t> mTrickled{0};
    mutable std::mutex mMutex;
    std::vector<ReceivedRequest> mRequests;
    std::vector<std::thread> mConnections;
    std::thread mAcceptThread;
};

} // namespace uploadtest
