// bench_vt [FILE [utf8|gbk]]: emulator throughput in MB/s on FILE, or on a generated stream of about
// 60 MB that mixes what real consoles send, then on a stream of Chinese log lines decoded as
// GBK, then on random bytes (line noise, a wrong baud rate) in raw bytes and decoded as UTF-8
// and as GBK. The summary lines name the four figures we watch: console text, random raw,
// random UTF-8, random GBK. The last line is "RESULT MBps=<n>", the mixed stream (or FILE)
// in raw bytes, or FILE decoded as the second argument says.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "components/TextEncoding.h"
#include "core/vt/emulator.h"

namespace {

using Stream = std::vector<std::uint8_t>;

// A small deterministic generator, so that every run measures the same bytes.
class Random {
public:
    std::uint32_t next(std::uint32_t bound)
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(m_state >> 33) % bound;
    }

private:
    std::uint64_t m_state = 0x5eed;
};

void append(Stream& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

const char* const kWords[] = {
    "kernel", "eth0", "link", "is", "up", "sshd", "accepted", "connection", "from", "10.0.0.17",
    "port", "22", "temperature", "reading", "ok", "retry", "timeout", "after", "500ms", "voltage",
    "3.31V", "fan", "speed", "4200rpm", "watchdog", "fed", "queue", "depth", "0x7f", "done",
};

std::string words(Random& random, int count)
{
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += kWords[random.next(std::size(kWords))];
        text += ' ';
    }
    return text;
}

// Plain log lines, some longer than the screen is wide.
void logLine(Stream& out, Random& random)
{
    append(out, "2026-12-15 13:" + std::to_string(10 + random.next(50)) + ':' + std::to_string(10 + random.next(50))
                    + '.' + std::to_string(100 + random.next(900)) + " [INFO] " + words(random, 6 + random.next(12))
                    + "\r\n");
}

// Lines with a few colour changes, as boot logs and ls --color write them.
void colourLine(Stream& out, Random& random)
{
    append(out, "\x1b[1;3" + std::to_string(1 + random.next(7)) + "m[ OK ]\x1b[0m " + words(random, 3)
                    + "\x1b[3" + std::to_string(random.next(8)) + "m" + words(random, 2) + "\x1b[m"
                    + words(random, 3) + "\r\n");
}

// A row where every cell has its own colours.
void denseColours(Stream& out, Random& random)
{
    std::string text;
    for (int column = 0; column < 79; ++column) {
        text += "\x1b[3" + std::to_string(random.next(8)) + ";4" + std::to_string(random.next(8)) + 'm';
        text += static_cast<char>('!' + random.next(90));
    }
    append(out, text + "\x1b[m\r\n");
}

// Full-screen programs: absolute positioning with short updates, as top redraws its fields.
void cursorMotion(Stream& out, Random& random)
{
    std::string text;
    for (int update = 0; update < 12; ++update) {
        text += "\x1b[" + std::to_string(1 + random.next(25)) + ';' + std::to_string(1 + random.next(70)) + 'H';
        text += words(random, 1 + random.next(2));
        if (random.next(3) == 0)
            text += "\x1b[A\x1b[3C\x1b[2D";
    }
    append(out, text + "\x1b[25;1H");
}

// A scroll region with output scrolling inside it, and a reverse index at its top.
void regionScroll(Stream& out, Random& random)
{
    std::string text = "\x1b[5;20r\x1b[20;1H";
    for (int line = 0; line < 6; ++line)
        text += words(random, 5) + "\r\n";
    text += "\x1b[5;1H\x1bM\x1bM" + words(random, 4) + "\x1b[r\x1b[25;1H";
    append(out, text);
}

// Erasing lines and parts of the screen.
void erases(Stream& out, Random& random)
{
    append(out, "\x1b[" + std::to_string(1 + random.next(25)) + ";" + std::to_string(1 + random.next(80)) + "H\x1b[K"
                    + words(random, 3) + "\x1b[1K\x1b[2K" + (random.next(8) == 0 ? "\x1b[2J\x1b[1J\x1b[J" : "")
                    + "\x1b[25;1H\r\n");
}

// Log lines of a Chinese device in GBK: mostly two-byte ideographs, some ASCII between them.
void gbkLine(Stream& out, Random& random)
{
    static const QStringList kChinese = {
        QString::fromUtf8("温度"), QString::fromUtf8("正常"), QString::fromUtf8("风扇转速"),
        QString::fromUtf8("电压"), QString::fromUtf8("链路已连接"), QString::fromUtf8("超时重试"),
        QString::fromUtf8("看门狗"), QString::fromUtf8("队列深度"), QString::fromUtf8("完成"),
        QString::fromUtf8("告警：端口"),
    };
    QString text = QStringLiteral("2026-12-15 13:%1 ").arg(10 + random.next(50));
    for (int i = 0, count = 6 + int(random.next(10)); i < count; ++i) {
        text += kChinese[qsizetype(random.next(std::uint32_t(kChinese.size())))];
        text += random.next(3) == 0 ? QString::number(random.next(1000)) + QLatin1Char(' ') : QString();
    }
    const QByteArray bytes = encodeText(text + QStringLiteral("\r\n"), text::Encoding::Gbk);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Uniformly random bytes, as a line at the wrong speed or a binary dump delivers them.
Stream randomBytes(std::size_t size)
{
    Random random;
    Stream out(size);
    for (std::uint8_t& b : out)
        b = static_cast<std::uint8_t>(random.next(256));
    return out;
}

using Writer = void (*)(Stream&, Random&);

struct Kind {
    const char* name;
    Writer write;
    unsigned weight;
};

constexpr Kind kKinds[] = {
    {"log lines", logLine, 40},
    {"colour lines", colourLine, 25},
    {"dense colours", denseColours, 8},
    {"cursor motion", cursorMotion, 10},
    {"region scroll", regionScroll, 7},
    {"erases", erases, 10},
};

Stream generate(std::size_t size, const Kind* only)
{
    Random random;
    unsigned total = 0;
    for (const Kind& kind : kKinds)
        total += kind.weight;
    Stream out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        if (only) {
            only->write(out, random);
            continue;
        }
        unsigned pick = random.next(total);
        for (const Kind& kind : kKinds) {
            if (pick < kind.weight) {
                kind.write(out, random);
                break;
            }
            pick -= kind.weight;
        }
    }
    return out;
}

// Feeds the stream in blocks as a port delivers them, with the program's set-up: the BEL
// hook and a cursor handler. Returns MB/s (10^6 bytes).
double measure(const Stream& stream, text::Encoding encoding)
{
    vt::Emulator emulator;
    emulator.setEncoding(encoding, encoding == text::Encoding::Gbk ? gbkTable() : nullptr);
    const std::uint8_t bell = 0x07;
    emulator.setByteHook(vt::ByteView(&bell, 1), [](std::uint8_t) { return std::optional<std::string_view>(""); });
    std::uint64_t moves = 0;
    emulator.setCursorMoved([&moves](int, int) { ++moves; });
    std::uint64_t replies = 0;
    emulator.setReplySink([&replies](std::string_view reply) { replies += reply.size(); });

    constexpr std::size_t kBlock = 4096;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += kBlock)
        emulator.feed(vt::ByteView(stream).subspan(at, std::min(kBlock, stream.size() - at)));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (emulator.cursorRow() < 1 || moves == 0)          // keeps the work observable
        std::printf("unexpected end state\n");
    return static_cast<double>(stream.size()) / 1e6 / seconds.count();
}

double medianOfThree(const Stream& stream, text::Encoding encoding = text::Encoding::RawBytes)
{
    double runs[3] = {measure(stream, encoding), measure(stream, encoding), measure(stream, encoding)};
    std::sort(std::begin(runs), std::end(runs));
    return runs[1];
}

Stream readFile(const char* path)
{
    Stream bytes;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return bytes;
    std::uint8_t block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    Stream stream;
    text::Encoding fileEncoding = text::Encoding::RawBytes;
    if (argc > 1) {
        if (argc > 2)
            fileEncoding = std::string(argv[2]) == "gbk" ? text::Encoding::Gbk
                         : std::string(argv[2]) == "utf8" ? text::Encoding::Utf8 : text::Encoding::RawBytes;
        stream = readFile(argv[1]);
        if (stream.empty()) {
            std::fprintf(stderr, "bench_vt: cannot read %s\n", argv[1]);
            return 1;
        }
        std::printf("file %s: %zu bytes\n", argv[1], stream.size());
    } else {
        for (const Kind& kind : kKinds)
            std::printf("%-14s %7.1f MB/s\n", kind.name, medianOfThree(generate(8'000'000, &kind)));
        const Kind gbk{"gbk lines", gbkLine, 1};
        std::printf("%-14s %7.1f MB/s (decoded as GBK)\n", gbk.name,
                    medianOfThree(generate(8'000'000, &gbk), text::Encoding::Gbk));
        stream = generate(60'000'000, nullptr);
        std::printf("mixed stream: %zu bytes\n", stream.size());
        std::printf("mixed stream decoded as UTF-8: %.1f MB/s\n", medianOfThree(stream, text::Encoding::Utf8));
        const Stream noise = randomBytes(30'000'000);
        const double raw = medianOfThree(noise);
        const double utf8 = medianOfThree(noise, text::Encoding::Utf8);
        const double gbkNoise = medianOfThree(noise, text::Encoding::Gbk);
        const Stream logs = generate(30'000'000, &kKinds[0]);
        std::printf("console text   %7.1f MB/s\n", medianOfThree(logs));
        std::printf("random raw     %7.1f MB/s\n", raw);
        std::printf("random UTF-8   %7.1f MB/s (%.0f%% of raw)\n", utf8, 100.0 * utf8 / raw);
        std::printf("random GBK     %7.1f MB/s (%.0f%% of raw)\n", gbkNoise, 100.0 * gbkNoise / raw);
    }
    std::printf("RESULT MBps=%.1f\n", medianOfThree(stream, fileEncoding));
    return 0;
}
