// A plain-socket HTTP/1.1 POST with one deadline for connecting, sending and the whole answer.
#include "tests/printer_app/ipp_fuzz/http_post.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace ipp_fuzz {

namespace {

using Clock = std::chrono::steady_clock;

class Socket {
public:
    Socket() : m_nFd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (m_nFd >= 0) close(m_nFd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return m_nFd; }

private:
    int m_nFd;
};

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until the deadline; false when it passed.
bool WaitFor(int nFd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{nFd, events, 0};
        const int nLeft = MillisecondsLeft(deadline);
        if (nLeft == 0) return false;
        const int n = poll(&entry, 1, nLeft);
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
}

// The answer's parts once its head is whole: status, and the body's framing.
struct Head {
    int nStatus = 0;
    long long nContentLength = -1;
    bool bChunked = false;
    size_t nBodyStart = 0;
};

bool ParseHead(const std::string& data, Head* pHead) {
    const size_t nEnd = data.find("\r\n\r\n");
    if (nEnd == std::string::npos) return false;
    pHead->nBodyStart = nEnd + 4;
    if (data.compare(0, 5, "HTTP/") == 0) {
        const size_t nSpace = data.find(' ');
        if (nSpace != std::string::npos && nSpace < nEnd) pHead->nStatus = std::atoi(data.c_str() + nSpace + 1);
    }
    size_t nLine = data.find("\r\n") + 2;
    while (nLine < nEnd) {
        const size_t nLineEnd = data.find("\r\n", nLine);
        const std::string line = data.substr(nLine, nLineEnd - nLine);
        if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) pHead->nContentLength = std::atoll(line.c_str() + 15);
        if (strncasecmp(line.c_str(), "Transfer-Encoding:", 18) == 0 && line.find("chunked") != std::string::npos) {
            pHead->bChunked = true;
        }
        nLine = nLineEnd + 2;
    }
    return true;
}

// A chunked body, once its last chunk came: true with the body joined.
bool JoinChunks(const std::string& raw, std::string* pBody) {
    size_t nAt = 0;
    pBody->clear();
    for (;;) {
        const size_t nLineEnd = raw.find("\r\n", nAt);
        if (nLineEnd == std::string::npos) return false;
        const unsigned long nSize = std::strtoul(raw.c_str() + nAt, nullptr, 16);
        if (nSize == 0) return raw.find("\r\n", nLineEnd + 2) != std::string::npos;
        if (raw.size() < nLineEnd + 2 + nSize + 2) return false;
        pBody->append(raw, nLineEnd + 2, nSize);
        nAt = nLineEnd + 2 + nSize + 2;
    }
}

}  // namespace

PostResult Post(int nPort, const std::string& resource, const std::string& body, double dTimeout, const std::string& host) {
    PostResult result;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(static_cast<long long>(dTimeout * 1000));
    const auto finish = [&](PostResult* pResult) {
        pResult->dSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        return *pResult;
    };
    Socket connection;
    if (connection.fd() < 0) {
        result.error = std::string("socket: ") + std::strerror(errno);
        return finish(&result);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(nPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection.fd(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        result.error = std::string("connect: ") + std::strerror(errno);
        return finish(&result);
    }
    int nError = 0;
    socklen_t nErrorSize = sizeof(nError);
    if (!WaitFor(connection.fd(), POLLOUT, deadline) ||
        getsockopt(connection.fd(), SOL_SOCKET, SO_ERROR, &nError, &nErrorSize) != 0 || nError != 0) {
        result.error = std::string("connect: ") + std::strerror(nError);
        result.bTimedOut = MillisecondsLeft(deadline) == 0;
        return finish(&result);
    }
    result.bConnected = true;

    const std::string request = "POST " + resource + " HTTP/1.1\r\nHost: " +
                                (host.empty() ? "localhost:" + std::to_string(nPort) : host) +
                                "\r\nContent-Type: application/ipp\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\nConnection: close\r\n\r\n" + body;
    // A server may answer (and close) before it read everything; the answer still counts.
    for (size_t nSent = 0; nSent < request.size();) {
        if (!WaitFor(connection.fd(), POLLOUT, deadline)) {
            result.bTimedOut = true;
            result.error = "the server took no more bytes";
            return finish(&result);
        }
        const ssize_t n = send(connection.fd(), request.data() + nSent, request.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        nSent += static_cast<size_t>(n);
    }

    std::string data;
    Head head;
    bool bHead = false;
    char buffer[65536];
    for (;;) {
        if (bHead) {
            const std::string raw = data.substr(head.nBodyStart);
            if (head.bChunked && JoinChunks(raw, &result.body)) break;
            if (!head.bChunked && head.nContentLength >= 0 && raw.size() >= static_cast<size_t>(head.nContentLength)) {
                result.body = raw.substr(0, static_cast<size_t>(head.nContentLength));
                break;
            }
        }
        if (!WaitFor(connection.fd(), POLLIN, deadline)) {
            result.bTimedOut = true;
            result.error = bHead ? "the answer's body did not come whole" : "no answer";
            return finish(&result);
        }
        const ssize_t n = recv(connection.fd(), buffer, sizeof(buffer), 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {
            // Closed: a whole answer without a length ends here; anything else came short.
            if (bHead && !head.bChunked && head.nContentLength < 0) {
                result.body = data.substr(head.nBodyStart);
                break;
            }
            result.error = bHead ? "the connection closed inside the answer" : "the connection closed without an answer";
            if (n < 0) result.error += std::string(" (") + std::strerror(errno) + ")";
            return finish(&result);
        }
        data.append(buffer, static_cast<size_t>(n));
        if (!bHead) bHead = ParseHead(data, &head);
    }
    result.bAnswered = true;
    result.nHttpStatus = head.nStatus;
    return finish(&result);
}

}  // namespace ipp_fuzz
