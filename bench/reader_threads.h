#pragma once
// Many client sockets read at once, for the fan-out benchmark and the soak: the sockets are
// spread over a few threads, each waiting on an epoll set of its own.
#include "fanout_wire.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fanout {

// Reads the sockets of `Peer`s (each with an `int fd` and a `std::atomic<bool> ended`) as fast as
// data comes: every readable socket is read once per pass, so none waits behind another. What
// arrives is handed to `arrived` on the thread that read it, with that thread's own delay
// histogram, so that the threads share nothing while they run. A socket the server closes is
// marked ended and read no more.
template <typename Peer>
class ReaderThreads {
public:
    // `data` is this thread's buffer: it may be rewritten in place (telnet decoding shrinks it).
    using Arrived = std::function<void(Peer &peer, char *data, std::size_t size, std::int64_t arrivedNs,
                                       LatencyHistogram &latency)>;
    // After every pass, readable sockets or not (so at least every kWaitMs), with the thread's peers.
    using AfterPass = std::function<void(const std::vector<Peer *> &peers)>;

    ReaderThreads(const std::vector<std::unique_ptr<Peer>> &peers, int threads, Arrived arrived,
                  AfterPass afterPass = {})
        : m_arrived(std::move(arrived)), m_afterPass(std::move(afterPass))
    {
        for (int t = 0; t < threads; ++t) {
            auto share = std::make_unique<Share>();
            share->epoll = ::epoll_create1(0);
            for (std::size_t i = std::size_t(t); i < peers.size(); i += std::size_t(threads)) {
                Peer *peer = peers[i].get();
                ::fcntl(peer->fd, F_SETFL, ::fcntl(peer->fd, F_GETFL) | O_NONBLOCK);
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.ptr = peer;
                ::epoll_ctl(share->epoll, EPOLL_CTL_ADD, peer->fd, &event);
                share->peers.push_back(peer);
            }
            Share *s = share.get();
            share->thread = std::thread([this, s] { run(*s); });
            m_shares.push_back(std::move(share));
        }
    }
    ~ReaderThreads() { stop(); }

    void stop()
    {
        m_stop.store(true);
        for (auto &share : m_shares) {
            if (share->thread.joinable())
                share->thread.join();
            if (share->epoll >= 0)
                ::close(share->epoll);
            share->epoll = -1;
        }
    }

    // Every thread's delays, once stopped.
    LatencyHistogram latency() const
    {
        LatencyHistogram all;
        for (const auto &share : m_shares)
            all.merge(share->latency);
        return all;
    }

private:
    static constexpr std::size_t kReadChunk = 256 * 1024;
    static constexpr int kWaitMs = 20;

    // What one thread reads, and the delays it has counted.
    struct Share {
        int epoll = -1;
        std::thread thread;
        std::vector<Peer *> peers;
        LatencyHistogram latency;
    };

    void run(Share &share)
    {
        std::vector<char> buffer(kReadChunk);
        // More than the most sockets one thread is given, so that one wait reports them all.
        std::array<epoll_event, 128> events;
        while (!m_stop.load(std::memory_order_relaxed)) {
            const int count = ::epoll_wait(share.epoll, events.data(), int(events.size()), kWaitMs);
            for (int i = 0; i < count; ++i)
                readOnce(share, *static_cast<Peer *>(events[i].data.ptr), buffer);
            if (m_afterPass)
                m_afterPass(share.peers);
        }
    }

    void readOnce(Share &share, Peer &peer, std::vector<char> &buffer)
    {
        const ssize_t n = ::recv(peer.fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) {
            m_arrived(peer, buffer.data(), std::size_t(n), nowNs(), share.latency);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            peer.ended.store(true);
            ::epoll_ctl(share.epoll, EPOLL_CTL_DEL, peer.fd, nullptr);
        }
    }

    const Arrived m_arrived;
    const AfterPass m_afterPass;
    std::atomic<bool> m_stop{false};
    std::vector<std::unique_ptr<Share>> m_shares;
};

} // namespace fanout
