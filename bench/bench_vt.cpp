// bench_vt [FILE [utf8|gbk]]: emulator throughput in MB/s on FILE, or on a generated stream of about
// 60 MB that mixes what real consoles send, then on a stream of Chinese log lines decoded as
// GBK, then on random bytes (line noise, a wrong baud rate) in raw bytes and decoded as UTF-8
// and as GBK. The summary lines name the four figures we watch: console text, random raw,
// random UTF-8, random GBK. The last line is "RESULT MBps=<n>", the mixed stream (or FILE)
// in raw bytes, or FILE decoded as the second argument says. Built with libvterm, each figure in
// raw bytes or UTF-8 is followed by libvterm's on the same bytes and how many times faster we are.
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

#ifdef VARNEX_HAVE_LIBVTERM
#include <vterm.h>
#endif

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

constexpr std::size_t kBlock = 4096;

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

    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += kBlock)
        emulator.feed(vt::ByteView(stream).subspan(at, std::min(kBlock, stream.size() - at)));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (emulator.cursorRow() < 1 || moves == 0)          // keeps the work observable
        std::printf("unexpected end state\n");
    return static_cast<double>(stream.size()) / 1e6 / seconds.count();
}

using Measure = double (*)(const Stream&, text::Encoding);

double medianOfThree(const Stream& stream, text::Encoding encoding = text::Encoding::RawBytes, Measure how = measure)
{
    double runs[3] = {how(stream, encoding), how(stream, encoding), how(stream, encoding)};
    std::sort(std::begin(runs), std::end(runs));
    return runs[1];
}

#ifdef VARNEX_HAVE_LIBVTERM
// libvterm as a terminal uses it: our screen's size, its screen layer with damage merged per
// scroll, the cursor followed, replies taken, and rows leaving the top kept in a scrollback of
// our depth. UTF-8 streams are decoded as UTF-8, all others as bytes.
class Libvterm {
public:
    explicit Libvterm(text::Encoding encoding)
        : m_terminal(vterm_new(vt::Screen::kRows, vt::Screen::kColumns))
        , m_scrollback(static_cast<std::size_t>(vt::Screen::kScrollbackRows) * vt::Screen::kColumns)
    {
        vterm_set_utf8(m_terminal, encoding == text::Encoding::Utf8);
        vterm_output_set_callback(m_terminal, [](const char*, std::size_t size, void* self) {
            static_cast<Libvterm*>(self)->m_replies += size;
        }, this);
        VTermScreen* screen = vterm_obtain_screen(m_terminal);
        vterm_screen_set_callbacks(screen, &kCallbacks, this);
        vterm_screen_set_damage_merge(screen, VTERM_DAMAGE_SCROLL);
        vterm_screen_reset(screen, 1);
    }
    ~Libvterm() { vterm_free(m_terminal); }
    Libvterm(const Libvterm&) = delete;
    Libvterm& operator=(const Libvterm&) = delete;

    void feed(vt::ByteView bytes) { vterm_input_write(m_terminal, reinterpret_cast<const char*>(bytes.data()), bytes.size()); }
    std::uint64_t events() const { return m_moves + m_damages + m_replies; }

private:
    static int damaged(VTermRect, void* self) { return ++static_cast<Libvterm*>(self)->m_damages, 1; }
    static int cursorMoved(VTermPos, VTermPos, int, void* self) { return ++static_cast<Libvterm*>(self)->m_moves, 1; }
    static int pushLine(int columns, const VTermScreenCell* cells, void* self)
    {
        Libvterm& me = *static_cast<Libvterm*>(self);
        const std::size_t width = static_cast<std::size_t>(std::min(columns, vt::Screen::kColumns));
        std::copy_n(cells, width, me.m_scrollback.begin() + static_cast<std::ptrdiff_t>(me.m_nextRow * vt::Screen::kColumns));
        me.m_nextRow = (me.m_nextRow + 1) % vt::Screen::kScrollbackRows;
        return 1;
    }
    static constexpr VTermScreenCallbacks kCallbacks{damaged, nullptr, cursorMoved, nullptr, nullptr, nullptr, pushLine, nullptr};

    VTerm* m_terminal;
    std::vector<VTermScreenCell> m_scrollback;
    std::size_t m_nextRow = 0;
    std::uint64_t m_moves = 0;
    std::uint64_t m_damages = 0;
    std::uint64_t m_replies = 0;
};

double measureLibvterm(const Stream& stream, text::Encoding encoding)
{
    Libvterm terminal(encoding);
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < stream.size(); at += kBlock)
        terminal.feed(vt::ByteView(stream).subspan(at, std::min(kBlock, stream.size() - at)));
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    if (terminal.events() == 0)                          // keeps the work observable
        std::printf("unexpected end state\n");
    return static_cast<double>(stream.size()) / 1e6 / seconds.count();
}
#endif

// Ends a figure's line: libvterm's figure on the same bytes and our speed as a multiple of it,
// when libvterm is there and decodes the encoding.
void endLine(const Stream& stream, double ours, text::Encoding encoding = text::Encoding::RawBytes)
{
#ifdef VARNEX_HAVE_LIBVTERM
    if (encoding != text::Encoding::Gbk) {
        const double theirs = medianOfThree(stream, encoding, measureLibvterm);
        std::printf("   libvterm %6.1f MB/s  %5.1fx", theirs, ours / theirs);
    }
#else
    (void)stream, (void)ours, (void)encoding;
#endif
    std::printf("\n");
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
        for (const Kind& kind : kKinds) {
            const Stream kindStream = generate(8'000'000, &kind);
            const double ours = medianOfThree(kindStream);
            std::printf("%-14s %7.1f MB/s", kind.name, ours);
            endLine(kindStream, ours);
        }
        const Kind gbk{"gbk lines", gbkLine, 1};
        std::printf("%-14s %7.1f MB/s (decoded as GBK)\n", gbk.name,
                    medianOfThree(generate(8'000'000, &gbk), text::Encoding::Gbk));
        stream = generate(60'000'000, nullptr);
        std::printf("mixed stream: %zu bytes\n", stream.size());
        const double mixedUtf8 = medianOfThree(stream, text::Encoding::Utf8);
        std::printf("mixed stream decoded as UTF-8: %.1f MB/s", mixedUtf8);
        endLine(stream, mixedUtf8, text::Encoding::Utf8);
        const Stream noise = randomBytes(30'000'000);
        const double raw = medianOfThree(noise);
        const double utf8 = medianOfThree(noise, text::Encoding::Utf8);
        const double gbkNoise = medianOfThree(noise, text::Encoding::Gbk);
        const Stream logs = generate(30'000'000, &kKinds[0]);
        const double console = medianOfThree(logs);
        std::printf("console text   %7.1f MB/s", console);
        endLine(logs, console);
        std::printf("random raw     %7.1f MB/s\n", raw);
        std::printf("random UTF-8   %7.1f MB/s (%.0f%% of raw)\n", utf8, 100.0 * utf8 / raw);
        std::printf("random GBK     %7.1f MB/s (%.0f%% of raw)\n", gbkNoise, 100.0 * gbkNoise / raw);
    }
    std::printf("RESULT MBps=%.1f\n", medianOfThree(stream, fileEncoding));
    return 0;
}
