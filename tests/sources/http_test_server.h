// A scripted HTTP server on 127.0.0.1 for the HTTP stream's tests and benchmark: a thread
// that answers each connection with the next step of its script and records every request
// it received, byte for byte (up to the empty line).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpStep {
    enum class Ending { Close, Hold };
    std::string Response;          // sent once the request came
    Ending End = Ending::Close;    // Hold: kept open and silent until the client goes
    uint64_t Generated = 0;        // pattern bytes (HttpPatternByte) sent after the response
    uint32_t MetaInterval = 0;     // with Generated: an ICY block of MetaBlock after each run
    std::string MetaBlock = {};    //   of this many pattern bytes
};

inline uint8_t HttpPatternByte(uint64_t at) { return uint8_t(at * 7 + (at >> 8) * 13 + (at >> 16)); }

// An ICY metadata block: its length byte and the text padded to 16-byte units.
inline std::string HttpMetaBlock(const std::string& text) {
    const size_t units = (text.size() + 15) / 16;
    std::string block(1, char(units));
    block += text;
    block.resize(1 + units * 16, '\0');
    return block;
}

class HttpTestServer {
public:
    explicit HttpTestServer(std::vector<HttpStep> steps = {}) : Steps(std::move(steps)) {
        Listener = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(Listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t size = sizeof(address);
        getsockname(Listener, reinterpret_cast<sockaddr*>(&address), &size);
        Port = ntohs(address.sin_port);
        listen(Listener, 8);
        Thread = std::thread([this] { Run(); });
    }
    ~HttpTestServer() {
        Stop();
        close(Listener);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    void Stop() {
        Stopping = true;
        if (Thread.joinable())
            Thread.join();
    }
    // A step for a later connection (one that names the server's own port, say).
    void Add(HttpStep step) {
        std::lock_guard<std::mutex> hold(Lock);
        Steps.push_back(std::move(step));
    }
    // The requests received so far.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> hold(Lock);
        return Received;
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port) + path;
    }

    uint16_t Port = 0;

private:
    static constexpr int kPollMs = 10;

    // Waits for the descriptor; false when the server stops first.
    bool WaitFor(int fd, short events) {
        while (!Stopping) {
            pollfd entry{fd, events, 0};
            if (poll(&entry, 1, kPollMs) > 0)
                return true;
        }
        return false;
    }

    bool ReadRequest(int fd, std::string* request) {
        char byte;
        while (request->find("\r\n\r\n") == std::string::npos) {
            if (!WaitFor(fd, POLLIN) || recv(fd, &byte, 1, 0) != 1)
                return false;
            *request += byte;
        }
        return true;
    }

    bool SendAll(int fd, const char* data, size_t size) {
        while (size > 0) {
            if (!WaitFor(fd, POLLOUT))
                return false;
            const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            data += sent;
            size -= size_t(sent);
        }
        return true;
    }

    bool SendGenerated(int fd, const HttpStep& step) {
        std::vector<char> chunk(1 << 16);
        uint64_t at = 0;
        uint64_t untilMeta = step.MetaInterval;
        while (at < step.Generated) {
            size_t n = size_t(std::min<uint64_t>(chunk.size(), step.Generated - at));
            if (step.MetaInterval)
                n = size_t(std::min<uint64_t>(n, untilMeta));
            for (size_t i = 0; i < n; ++i)
                chunk[i] = char(HttpPatternByte(at + i));
            if (!SendAll(fd, chunk.data(), n))
                return false;
            at += n;
            if (step.MetaInterval && (untilMeta -= n) == 0) {
                if (!SendAll(fd, step.MetaBlock.data(), step.MetaBlock.size()))
                    return false;
                untilMeta = step.MetaInterval;
            }
        }
        return true;
    }

    void Serve(int fd, const HttpStep& step) {
        if (SendAll(fd, step.Response.data(), step.Response.size()) && SendGenerated(fd, step) &&
            step.End == HttpStep::Ending::Hold) {
            char byte;
            while (WaitFor(fd, POLLIN) && recv(fd, &byte, 1, 0) > 0) {
            }
        }
        close(fd);
    }

    void Run() {
        size_t next = 0;
        while (WaitFor(Listener, POLLIN)) {
            const int fd = accept(Listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request;
            if (!ReadRequest(fd, &request)) {
                close(fd);
                continue;
            }
            HttpStep step;
            bool scripted = false;
            {
                std::lock_guard<std::mutex> hold(Lock);
                Received.push_back(request);
                scripted = next < Steps.size();
                if (scripted)
                    step = Steps[next++];
            }
            if (scripted)
                Serve(fd, step);
            else
                close(fd);
        }
    }

    std::vector<HttpStep> Steps;
    int Listener = -1;
    std::atomic<bool> Stopping{false};
    std::thread Thread;
    std::mutex Lock;
    std::vector<std::string> Received;
};
