#include "FakeHttpServer.h"

#include "UploadTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace uploadtest {

namespace {

// Reads until `pred` holds for the data so far, the peer closes, or the server stops.
bool ReadSome(int fd, std::string& data, int wakeFd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
        return false;
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0)
        return false;
    data.append(buf, static_cast<size_t>(n));
    return true;
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace

std::string ReceivedRequest::header(const std::string& name) const {
    for (const std::string& line : headers) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            return value;
        }
    }
    return "";
}

bool ReceivedRequest::hasHeader(const std::string& name) const {
    for (const std::string& line : headers) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            return true;
    }
    return false;
}

FakeHttpServer::FakeHttpServer(Handler handler) : mHandler(std::move(handler)) {
    if (pipe(mWakePipe) != 0)
        throw std::runtime_error("pipe failed");
    mListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (mListenFd < 0 || bind(mListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(mListenFd, 16) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t len = sizeof addr;
    getsockname(mListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    mPort = ntohs(addr.sin_port);
    mAcceptThread = std::thread([this] { serve(); });
}

FakeHttpServer::~FakeHttpServer() {
    mStopping = true;
    char c = 'x';
    (void)!write(mWakePipe[1], &c, 1);
    mAcceptThread.join();
    for (std::thread& t : mConnections)
        t.join();
    close(mListenFd);
    close(mWakePipe[0]);
    close(mWakePipe[1]);
}

void FakeHttpServer::setTrickle(std::chrono::milliseconds interval, std::size_t headBytes) {
    mTrickleInterval = interval;
    mTrickleHead = headBytes;
}

std::vector<ReceivedRequest> FakeHttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mRequests;
}

std::string FakeHttpServer::Response(const std::string& status, const std::string& body,
                                     const std::string& extraHeaders) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n" + body;
}

std::string FakeHttpServer::HeadResponse(const std::string& status, std::uint64_t contentLength,
                                         const std::string& extraHeaders) {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(contentLength) + "\r\nConnection: close\r\n" +
           extraHeaders + "\r\n";
}

std::string FakeHttpServer::Stored(const ReceivedRequest& request) {
    return Response("200 OK", "", "ETag: \"" + Md5Hex(request.body) + "\"\r\n");
}

void FakeHttpServer::serve() {
    while (!mStopping) {
        pollfd fds[2] = {{mListenFd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0)
            continue;
        if (fds[1].revents & POLLIN)
            return;
        int fd = accept4(mListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            mConnections.emplace_back([this, fd] {
                handle(fd);
                close(fd);
            });
    }
}

void FakeHttpServer::handle(int fd) {
    std::string data;
    std::string::size_type headerEnd;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadSome(fd, data, mWakePipe[0]))
            return;
        // Not HTTP (a TLS handshake, say): hang up, as a plain-HTTP server would.
        if (!(data[0] >= 'A' && data[0] <= 'Z'))
            return;
    }
    ReceivedRequest request;
    std::string head = data.substr(0, headerEnd);
    std::string::size_type start = 0;
    bool first = true;
    while (start <= head.size()) {
        std::string::size_type end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (first)
            request.requestLine = line;
        else
            request.headers.push_back(line);
        first = false;
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    std::string lengthText = request.header("Content-Length");
    size_t length = lengthText.empty() ? 0 : std::stoull(lengthText);
    if (request.header("Expect") == "100-continue")
        WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    request.body = data.substr(headerEnd + 4);
    while (request.body.size() < length) {
        if (!ReadSome(fd, request.body, mWakePipe[0]))
            return;
    }
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mRequests.push_back(request);
    }
    std::string reply = mHandler(request);
    if (reply.empty()) {
        // Never answer: hold the connection until the server goes.
        pollfd wake = {mWakePipe[0], POLLIN, 0};
        poll(&wake, 1, -1);
        return;
    }
    if (mTrickleInterval.count() == 0) {
        WriteAll(fd, reply);
        return;
    }
    WriteAll(fd, reply.substr(0, mTrickleHead));
    for (std::size_t at = mTrickleHead; at < reply.size(); ++at) {
        // Waits out the interval, or ends early when the server goes or the client hangs up.
        pollfd fds[2] = {{fd, POLLIN, 0}, {mWakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(mTrickleInterval.count())) != 0)
            return;
        if (send(fd, reply.data() + at, 1, MSG_NOSIGNAL) != 1)
            return;
        ++mTrickled;
    }
}

} // namespace uploadtest
