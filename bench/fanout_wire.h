#pragma once
// The byte stream of the fan-out benchmark: the records the source writes, the checks every
// client makes on them, the telnet forms on both ends, and latency counts.
//
// A record is 64 bytes: sequence number, write time (steady clock, ns), a check word binding
// the two, then text that depends on the sequence number, with a 0xFF and a lone CR in it, and
// CR LF at the end. The header words are binary, so they carry 0xFF and CR bytes too.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace fanout {

using Clock = std::chrono::steady_clock;

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class RecordFormat {
public:
    static constexpr std::size_t kSize = 64;
    static constexpr std::size_t kKinds = 256;   // the text repeats every this many records

    RecordFormat()
    {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            auto &record = m_templates[kind];
            for (std::size_t i = kTextStart; i < kSize - 2; ++i)
                record[i] = char(0x20 + (kind + i) % 95);
            record[kFFAt] = char(0xFF);
            record[kLoneCrAt] = '\r';
            record[kSize - 2] = '\r';
            record[kSize - 1] = '\n';
        }
    }

    // Writes `count` whole records from `firstSeq` on, stamped `writtenNs`.
    void fill(char *out, std::uint64_t firstSeq, std::size_t count, std::int64_t writtenNs) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(out + i * kSize, templateFor(firstSeq + i), kSize);
            stamp(out + i * kSize, firstSeq + i, writtenNs);
        }
    }

    // Rewrites only the headers of records whose text is already in place.
    void restamp(char *out, std::uint64_t firstSeq, std::size_t count, std::int64_t writtenNs) const
    {
        for (std::size_t i = 0; i < count; ++i)
            stamp(out + i * kSize, firstSeq + i, writtenNs);
    }

    // Whether `record` is record `seq`, intact; gives its write time.
    bool matches(const char *record, std::uint64_t seq, std::int64_t *writtenNs) const
    {
        std::uint64_t got = 0, stampNs = 0, check = 0;
        std::memcpy(&got, record, 8);
        std::memcpy(&stampNs, record + 8, 8);
        std::memcpy(&check, record + 16, 8);
        *writtenNs = std::int64_t(stampNs);
        return got == seq && check == checkWord(seq, stampNs)
               && std::memcmp(record + kTextStart, templateFor(seq) + kTextStart, kSize - kTextStart) == 0;
    }

private:
    static constexpr std::size_t kTextStart = 24;
    static constexpr std::size_t kFFAt = 40;
    static constexpr std::size_t kLoneCrAt = 50;

    static std::uint64_t checkWord(std::uint64_t seq, std::uint64_t stampNs)
    {
        return (seq * 0x9E3779B97F4A7C15ull) ^ stampNs ^ 0x5A5A5A5A5A5A5A5Aull;
    }
    static void stamp(char *record, std::uint64_t seq, std::int64_t writtenNs)
    {
        const std::uint64_t stampNs = std::uint64_t(writtenNs);
        const std::uint64_t check = checkWord(seq, stampNs);
        std::memcpy(record, &seq, 8);
        std::memcpy(record + 8, &stampNs, 8);
        std::memcpy(record + 16, &check, 8);
    }
    const char *templateFor(std::uint64_t seq) const { return m_templates[seq % kKinds].data(); }

    std::array<std::array<char, kSize>, kKinds> m_templates{};
};

// A telnet sender's form of a block (0xFF doubled, a CR not followed by LF sent as CR NUL),
// appended to `wire`. Records end in CR LF, so a block of whole records never ends in a lone CR.
inline void telnetEncode(const char *data, std::size_t size, std::string &wire)
{
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        wire.push_back(c);
        if (c == char(0xFF))
            wire.push_back(c);
        else if (c == '\r' && (i + 1 == size || data[i + 1] != '\n'))
            wire.push_back('\0');
    }
}

// A telnet receiver that keeps data only: IAC IAC gives 0xFF, CR NUL gives CR, commands and
// subnegotiations are skipped. Decodes in place and keeps its state across reads.
class TelnetReceiver {
public:
    // Returns the number of data bytes now at the start of `buffer`.
    std::size_t decode(char *buffer, std::size_t size)
    {
        const auto *in = reinterpret_cast<const unsigned char *>(buffer);
        const auto *end = in + size;
        char *out = buffer;
        while (in < end) {
            if (m_state == State::Data) {
                // The common run: plain bytes, copied only once something has been removed.
                const unsigned char *run = in;
                while (in < end && *in != 0xFF && *in != '\r')
                    ++in;
                const std::size_t n = std::size_t(in - run);
                if (out != reinterpret_cast<const char *>(run))
                    std::memmove(out, run, n);
                out += n;
                if (in == end)
                    break;
                if (*in == '\r') {
                    *out++ = '\r';
                    m_state = State::AfterCr;
                } else {
                    m_state = State::Iac;
                }
                ++in;
                continue;
            }
            const unsigned char c = *in++;
            switch (m_state) {
            case State::AfterCr:
                m_state = State::Data;
                if (c == 0)
                    break;   // CR NUL: the CR alone
                --in;        // anything else is data of its own
                break;
            case State::Iac:
                if (c == 0xFF) {
                    *out++ = char(0xFF);
                    m_state = State::Data;
                } else if (c >= 251 && c <= 254) {
                    m_state = State::Option;
                } else if (c == 250) {
                    m_state = State::Sub;
                } else {
                    m_state = State::Data;
                }
                break;
            case State::Option:
                m_state = State::Data;
                break;
            case State::Sub:
                if (c == 0xFF)
                    m_state = State::SubIac;
                break;
            case State::SubIac:
                m_state = c == 240 ? State::Data : State::Sub;
                break;
            case State::Data:
                break;
            }
        }
        return std::size_t(out - buffer);
    }

private:
    enum class State : unsigned char { Data, AfterCr, Iac, Option, Sub, SubIac };
    State m_state = State::Data;
};

// Device-to-client delays, 1 µs buckets up to 100 ms and one bucket beyond.
class LatencyHistogram {
public:
    void add(std::int64_t ns)
    {
        const std::int64_t us = std::max<std::int64_t>(ns / 1000, 0);
        ++m_buckets[std::size_t(std::min<std::int64_t>(us, kBuckets - 1))];
        m_worstNs = std::max(m_worstNs, ns);
        ++m_count;
    }
    void merge(const LatencyHistogram &other)
    {
        for (std::size_t i = 0; i < m_buckets.size(); ++i)
            m_buckets[i] += other.m_buckets[i];
        m_worstNs = std::max(m_worstNs, other.m_worstNs);
        m_count += other.m_count;
    }
    std::int64_t count() const { return m_count; }
    double worstMs() const { return double(m_worstNs) / 1e6; }
    // The delay that `fraction` of the samples do not exceed.
    double percentileMs(double fraction) const
    {
        const std::int64_t rank = std::max<std::int64_t>(1, std::int64_t(fraction * double(m_count) + 0.999999));
        std::int64_t seen = 0;
        for (std::size_t us = 0; us < m_buckets.size(); ++us) {
            seen += m_buckets[us];
            if (seen >= rank)
                return us + 1 == m_buckets.size() ? worstMs() : double(us + 1) / 1000.0;
        }
        return worstMs();
    }

private:
    static constexpr std::int64_t kBuckets = 100001;
    std::vector<std::int64_t> m_buckets = std::vector<std::int64_t>(kBuckets);
    std::int64_t m_worstNs = 0;
    std::int64_t m_count = 0;
};

// One client's view of the stream: every record in order, from record 0, after `opening`
// (what the server sends a client before the stream; checked, not counted).
class StreamCheck {
public:
    explicit StreamCheck(const RecordFormat &format, std::string opening = {})
        : m_format(format), m_opening(std::move(opening)) {}

    // Each complete record's delay goes into `latency` when given.
    void feed(const char *data, std::size_t size, std::int64_t arrivedNs, LatencyHistogram *latency)
    {
        if (m_openingSeen < m_opening.size() && !m_broken) {
            const std::size_t take = std::min(m_opening.size() - m_openingSeen, size);
            m_broken = std::memcmp(data, m_opening.data() + m_openingSeen, take) != 0;
            m_openingSeen += take;
            data += take;
            size -= take;
        }
        m_bytes += size;
        if (m_broken)
            return;
        if (m_carried > 0) {
            const std::size_t take = std::min(RecordFormat::kSize - m_carried, size);
            std::memcpy(m_carry.data() + m_carried, data, take);
            m_carried += take;
            data += take;
            size -= take;
            if (m_carried < RecordFormat::kSize)
                return;
            m_carried = 0;
            check(m_carry.data(), arrivedNs, latency);
        }
        for (; size >= RecordFormat::kSize && !m_broken; data += RecordFormat::kSize, size -= RecordFormat::kSize)
            check(data, arrivedNs, latency);
        if (size > 0 && !m_broken) {
            std::memcpy(m_carry.data(), data, size);
            m_carried = size;
        }
    }

    std::int64_t bytes() const { return m_bytes; }
    bool broken() const { return m_broken; }
    // Every one of the `total` bytes the source wrote, in order, and no more.
    bool complete(std::int64_t total) const
    {
        return !m_broken && m_openingSeen == m_opening.size() && m_bytes == total && m_carried == 0;
    }

private:
    void check(const char *record, std::int64_t arrivedNs, LatencyHistogram *latency)
    {
        std::int64_t writtenNs = 0;
        if (!m_format.matches(record, m_nextSeq, &writtenNs)) {
            m_broken = true;
            return;
        }
        ++m_nextSeq;
        if (latency)
            latency->add(arrivedNs - writtenNs);
    }

    const RecordFormat &m_format;
    const std::string m_opening;
    std::size_t m_openingSeen = 0;
    std::int64_t m_bytes = 0;
    std::uint64_t m_nextSeq = 0;
    std::array<char, RecordFormat::kSize> m_carry{};
    std::size_t m_carried = 0;
    bool m_broken = false;
};

} // namespace fanout
