// A scripted HTTP server on 127.0.0.1 for the HTTP stream's tests and benchmark: a thread
// that answers each connection with the next step of its script (every connection past the
// script with the step Rest, when set) and records every request it received, byte for byte
// (up to the empty line). Each answer ends when its step does, when the client goes or when
// the server stops, whatever the step sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct HttpStep {
    // Hold: kept open and silent until the client goes; Reset: closed with a reset (RST).
    enum class Ending { Close, Hold, Reset };
    std::string Response;          // sent once the request came
    Ending End = Ending::Close;
    uint64_t Generated = 0;        // pattern bytes (HttpPatternByte) sent after the response
    uint32_t MetaInterval = 0;     // with Generated: an ICY block of MetaBlock after each run
    std::string MetaBlock = {};    //   of this many pattern bytes
    size_t Chunk = 0;              // with Generated: sent as chunks of this size (a chunked
                                   //   body), the last chunk and the empty trailer after them
    std::string Repeat = {};       // then sent again and again, without end
    int RepeatGapMs = 0;           //   with this pause before each time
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
    // The answer to every connection past the script.
    void SetRest(HttpStep step) {
        std::lock_guard<std::mutex> hold(Lock);
        Rest = std::move(step);
    }
    // The requests received so far.
    std::vector<std::string> Requests() {
        std::lock_guard<std::mutex> hold(Lock);
        return Received;
    }
    // The answers that have ended, the connection closed.
    size_t Served() const { return Finished.load(); }
    // Waits until `count` requests came; false when they did not within the limit.
    bool WaitForRequests(size_t count, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (Requests().size() < count) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        return true;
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

    // Pattern bytes framed as chunks, gathered into sends of about 64 KiB.
    bool SendChunked(int fd, const HttpStep& step) {
        std::string out;
        char size[24];
        for (uint64_t at = 0; at < step.Generated;) {
            const size_t n = size_t(std::min<uint64_t>(step.Chunk, step.Generated - at));
            snprintf(size, sizeof(size), "%zx\r\n", n);
            out += size;
            for (size_t i = 0; i < n; ++i)
                out += char(HttpPatternByte(at + i));
            out += "\r\n";
            at += n;
            if (out.size() >= (1 << 16) || at == step.Generated) {
                if (!SendAll(fd, out.data(), out.size()))
                    return false;
                out.clear();
            }
        }
        return SendAll(fd, "0\r\n\r\n", 5);
    }

    bool SendGenerated(int fd, const HttpStep& step) {
        if (step.Chunk)
            return SendChunked(fd, step);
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

    // The repeated text until the client goes or the server stops.
    bool SendRepeated(int fd, const HttpStep& step) {
        while (!step.Repeat.empty() && !Stopping) {
            for (int waited = 0; waited < step.RepeatGapMs && !Stopping; waited += kPollMs) {
                // A client that went ends the answer during the pause as well.
                pollfd entry{fd, POLLIN, 0};
                char byte;
                if (poll(&entry, 1, kPollMs) > 0 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0)
                    return false;
            }
            if (!SendAll(fd, step.Repeat.data(), step.Repeat.size()))
                return false;
        }
        return true;
    }

    void Serve(int fd, const HttpStep& step) {
        if (SendAll(fd, step.Response.data(), step.Response.size()) && SendGenerated(fd, step) &&
            SendRepeated(fd, step) && step.End == HttpStep::Ending::Hold) {
            char byte;
            while (WaitFor(fd, POLLIN) && recv(fd, &byte, 1, 0) > 0) {
            }
        }
        if (step.End == HttpStep::Ending::Reset) {
            const linger reset{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        }
        close(fd);
        ++Finished;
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
                scripted = next < Steps.size() || Rest;
                if (next < Steps.size())
                    step = Steps[next++];
                else if (Rest)
                    step = *Rest;
            }
            if (scripted)
                Serve(fd, step);
            else
                close(fd);
        }
    }

    std::vector<HttpStep> Steps;
    std::optional<HttpStep> Rest;
    int Listener = -1;
    std::atomic<bool> Stopping{false};
    std::atomic<size_t> Finished{0};
    std::thread Thread;
    std::mutex Lock;
    std::vector<std::string> Received;
};
