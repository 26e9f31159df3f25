#pragma once
// The byte stream of the fan-out benchmark: the records the source writes, the checks every
// client makes on them, the telnet forms on both ends, and latency counts.
//
// A record is 64 bytes: sequence number, write time (steady clock, ns), a check word binding
// the two, then a payload that depends on the sequence number only, so that a client regenerates
// it to compare. What the payload holds is the record format's content (see Content). The header
// words are binary, so they carry 0xFF and CR bytes too, whatever the content.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fanout {

using Clock = std::chrono::steady_clock;

inline std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// What the source's records carry after their header: the kinds of output a shared console
// sends that a terminal and a telnet layer treat differently.
enum class Content {
    // Console text: printable lines with a 0xFF and a lone CR in each, ending in CR LF.
    Text,
    // A console at the wrong baud rate or a device dumping binary: any byte at all, with whole
    // escape sequences, ENQ and the terminal's queries (ESC[c, ESC[6n, ESC Z) dropped in, so
    // that the terminal acts on them and answers the device.
    Random,
    // A full-screen program redrawing: cursor addressing, colours, erasing lines and the screen,
    // a scroll region scrolled and reset.
    Redraw,
};

inline const char *contentName(Content content)
{
    switch (content) {
    case Content::Text: return "text";
    case Content::Random: return "random";
    case Content::Redraw: return "redraw";
    }
    return "?";
}

inline std::optional<Content> contentNamed(const std::string &name)
{
    for (const Content c : {Content::Text, Content::Random, Content::Redraw})
        if (name == contentName(c))
            return c;
    return std::nullopt;
}

class RecordFormat {
public:
    static constexpr std::size_t kSize = 64;
    static constexpr std::size_t kKinds = 256;   // the payload repeats every this many records

    explicit RecordFormat(Content content = Content::Text) : m_content(content)
    {
        for (std::size_t kind = 0; kind < kKinds; ++kind) {
            char *payload = m_templates[kind].data() + kPayloadStart;
            switch (content) {
            case Content::Text: writeText(kind, payload); break;
            case Content::Random: writeRandom(kind, payload); break;
            case Content::Redraw: writeRedraw(kind, payload); break;
            }
        }
    }

    Content content() const { return m_content; }

    // Writes `count` whole records from `firstSeq` on, stamped `writtenNs`.
    void fill(char *out, std::uint64_t firstSeq, std::size_t count, std::int64_t writtenNs) const
    {
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(out + i * kSize, templateFor(firstSeq + i), kSize);
            stamp(out + i * kSize, firstSeq + i, writtenNs);
        }
    }

    // Rewrites only the headers of records whose payload is already in place.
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
               && std::memcmp(record + kPayloadStart, templateFor(seq) + kPayloadStart, kPayloadSize) == 0;
    }

private:
    static constexpr std::size_t kPayloadStart = 24;
    static constexpr std::size_t kPayloadSize = kSize - kPayloadStart;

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

    // A printable character that differs from record to record and along the line.
    static char textChar(std::size_t kind, std::size_t at) { return char(0x20 + (kind + at) % 95); }

    // The next number of a small generator (splitmix64): the same seed gives the same bytes on
    // both ends.
    static std::uint64_t nextRandom(std::uint64_t &state)
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    static void writeText(std::size_t kind, char *payload)
    {
        for (std::size_t i = 0; i < kPayloadSize - 2; ++i)
            payload[i] = textChar(kind, kPayloadStart + i);
        payload[kFFAt - kPayloadStart] = char(0xFF);
        payload[kLoneCrAt - kPayloadStart] = '\r';
        payload[kPayloadSize - 2] = '\r';
        payload[kPayloadSize - 1] = '\n';
    }

    static void writeRandom(std::size_t kind, char *payload)
    {
        // Three records in four carry one of these whole, at a random place; the rest is noise,
        // which brings its own ESCs, CANs and ENQs.
        static const char *const kDropIns[] = {
            "\x05", "\x1b[c", "\x1b[6n", "\x1bZ",              // ENQ and the queries the terminal answers
            "\x1b[2J", "\x1b[H", "\x1b[1;31m", "\x1b[0m", "\x1b(0", "\x1b(B",
            "\x1b[5;12r", "\x1b[r", "\x1b[3L", "\x1b[2M", "\x1b[K", "\x1bM",
        };
        std::uint64_t state = kind;
        for (std::size_t i = 0; i < kPayloadSize; i += 8) {
            const std::uint64_t bytes = nextRandom(state);
            std::memcpy(payload + i, &bytes, std::min<std::size_t>(8, kPayloadSize - i));
        }
        const std::uint64_t pick = nextRandom(state);
        if (pick % 4 == 0)
            return;
        const char *dropIn = kDropIns[(pick >> 8) % std::size(kDropIns)];
        const std::size_t length = std::strlen(dropIn);
        std::memcpy(payload + (pick >> 16) % (kPayloadSize - length + 1), dropIn, length);
    }

    static void writeRedraw(std::size_t kind, char *payload)
    {
        // CAN first: whatever the binary header started (an ESC, a string), the terminal is back
        // to plain text, so the redraw below is always acted on.
        std::string out = "\x18";
        const auto number = [](std::size_t n) { return std::to_string(n); };
        if (kind % 64 == 0) {
            out += "\x1b[H\x1b[2J\x1b[7m";            // a fresh screen, its title line reversed
        } else if (kind % 16 == 5) {
            out += "\x1b[3;22r\x1b[22;1H\n\x1b[K";    // scroll the list region up a line
        } else {
            if (kind % 16 == 6)
                out += "\x1b[r";                        // the whole screen again
            out += "\x1b[" + number(1 + kind % 24) + ";" + number(1 + kind * 7 % 64) + "H";
            out += kind % 3 == 0 ? "\x1b[2K" : "\x1b[K";
        }
        if (kind % 64 != 0)
            out += "\x1b[" + std::string(kind % 5 == 0 ? "1;" : "") + number(30 + kind % 8) + ";"
                   + number(40 + kind / 8 % 8) + "m";
        // The longest of these leaves 6 bytes of text before the closing SGR reset.
        const std::string reset = "\x1b[m";
        for (std::size_t at = out.size(); out.size() < kPayloadSize - reset.size(); ++at)
            out += textChar(kind, at);
        out += reset;
        std::memcpy(payload, out.data(), kPayloadSize);
    }

    static constexpr std::size_t kFFAt = 40;
    static constexpr std::size_t kLoneCrAt = 50;

    Content m_content;
    std::array<std::array<char, kSize>, kKinds> m_templates{};
};

// A telnet sender's form of a block (0xFF doubled, a CR not followed by LF sent as CR NUL),
// appended to `wire`. A CR that ends a block is sent as CR NUL too: a receiver drops the NUL
// whatever comes next, so that is right even when the next block starts with LF.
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
