// Telnet codec throughput on a console-like stream: mostly printable text, with about one
// byte in 64 being 0xFF or a CR (half of those followed by LF).
#include "core/telnet/codec.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

namespace {

constexpr std::size_t kStreamBytes = 64u << 20;
constexpr std::size_t kBlock = 16384;   // what one socket read or write typically carries

std::string consoleStream()
{
    std::mt19937 random(1234);
    std::string data(kStreamBytes, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        const unsigned roll = random() % 64;
        if (roll == 0)
            data[i] = (random() & 1) ? '\xFF' : '\r';
        else if (roll == 1 && i > 0 && data[i - 1] == '\r')
            data[i] = '\n';
        else
            data[i] = static_cast<char>(' ' + random() % 95);
    }
    return data;
}

template <class Work>
double megabytesPerSecond(std::size_t bytes, Work work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    return bytes / 1e6 / seconds.count();
}

} // namespace

int main()
{
    const std::string data = consoleStream();

    telnet::Codec sender;
    std::string wire;
    wire.reserve(data.size() * 2);
    const double encodeRate = megabytesPerSecond(data.size(), [&] {
        for (std::size_t at = 0; at < data.size(); at += kBlock)
            sender.encode(std::string_view(data).substr(at, kBlock), wire);
    });

    telnet::Codec receiver;
    std::string decoded, reply;
    decoded.reserve(data.size());
    const double decodeRate = megabytesPerSecond(wire.size(), [&] {
        for (std::size_t at = 0; at < wire.size(); at += kBlock)
            receiver.decode(std::string_view(wire).substr(at, kBlock), decoded, reply);
    });

    // A CR not followed by LF travels as CR NUL and comes back as CR: the data must survive.
    const bool intact = decoded == data && reply.empty();
    std::printf("stream: %zu bytes of data, %zu bytes on the wire, round trip %s\n", data.size(), wire.size(),
                intact ? "intact" : "CORRUPTED");
    std::printf("encode: %.0f MB/s\n", encodeRate);
    std::printf("decode: %.0f MB/s\n", decodeRate);
    std::printf("RESULT decode_MBps=%.0f encode_MBps=%.0f\n", decodeRate, encodeRate);
    return intact ? 0 : 1;
}
