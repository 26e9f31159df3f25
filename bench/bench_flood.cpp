// bench_flood [MBps] [seconds] [random]: a device floods the main window's terminal, bound to the
// serial port on a pseudo-terminal, with console output (20 MB/s for 10 s unless told otherwise;
// with "random", random bytes, as a console at the wrong speed sends them)
// while the window is shown. Prints the bytes processed (and skipped), paints per second and the worst
// delay of a 10 ms timer on the window's thread. The last line is "RESULT ...".
#include "../tests/support/window_parts.h"
#include "app/MainWindow.h"
#include "app/TerminalRouting.h"
#include "windows/Fonts.h"
#include "app/Instance.h"
#include "components/ComPort.h"
#include "components/SettingsStore.h"
#include "server/SharingHost.h"
#include "termview/TerminalView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kComNumber = 7;
constexpr int kTimerIntervalMs = 10;
constexpr qint64 kDrainLimitMs = 60000;

// About a megabyte of what consoles send: log lines, coloured lines, dense per-cell colours,
// cursor motion, scrolling inside a region and erases. It repeats for the whole flood.
QByteArray consoleOutput()
{
    QByteArray out;
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    while (out.size() < (1 << 20)) {
        switch (next(6)) {
        case 0: case 1:
            out += "2026-12-15 13:" + QByteArray::number(10 + next(50)) + " [INFO] link up on eth"
                   + QByteArray::number(next(4)) + ", queue depth " + QByteArray::number(next(999)) + "\r\n";
            break;
        case 2:
            out += "\x1b[1;32mok\x1b[0m  \x1b[33mwarning:\x1b[0m temperature " + QByteArray::number(next(90))
                   + "C \x1b[7mfan\x1b[27m " + QByteArray::number(next(5000)) + "rpm\r\n";
            break;
        case 3:
            for (int column = 0; column < 80; ++column)
                out += "\x1b[" + QByteArray::number(40 + next(8)) + 'm' + char('a' + next(26));
            out += "\x1b[0m\r\n";
            break;
        case 4:
            out += "\x1b[5;20r\x1b[20;1H\n\n\n\x1b[1;25r\x1b[25;1H";
            out += "\x1b[12;40Hstatus\x1b[K\r\n";
            break;
        default:
            out += "\x1b[2J\x1b[Hscreen refreshed\r\n\x1b[1K\r\n";
            break;
        }
    }
    return out;
}

// Writes `bytesPerSecond` to the device end for `seconds`, in 64 KB blocks, paced against the
// clock so that the rate holds on average. Returns the bytes written.
qint64 flood(int fd, const QByteArray &pattern, qint64 bytesPerSecond, int seconds)
{
    using Clock = std::chrono::steady_clock;
    const qint64 total = bytesPerSecond * seconds;
    const qsizetype block = 64 * 1024;
    const auto start = Clock::now();
    qint64 written = 0;
    qsizetype offset = 0;
    while (written < total) {
        const auto due = start + std::chrono::microseconds(written * 1000000 / bytesPerSecond);
        std::this_thread::sleep_until(due);
        const qsizetype size = std::min({block, pattern.size() - offset, qsizetype(total - written)});
        const ssize_t n = ::write(fd, pattern.constData() + offset, size_t(size));
        if (n < 0)
            break;
        written += n;
        offset = (offset + n) % pattern.size();
    }
    return written;
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    qint64 count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// A megabyte of random bytes: escape sequences, queries and controls at random.
QByteArray randomOutput()
{
    QByteArray out(1 << 20, Qt::Uninitialized);
    std::uint32_t seed = 4242;
    for (char &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = char(seed >> 16);
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double megabytesPerSecond = argc > 1 ? std::atof(argv[1]) : 20.0;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const qint64 bytesPerSecond = qint64(megabytesPerSecond * 1000 * 1000);

    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QDir().mkpath(SettingsStore::folder());
    int master = -1;
    int slave = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        std::perror("openpty");
        return 1;
    }
    QFile::link(QString::fromLocal8Bit(::ptsname(master)),
                QDir(SettingsStore::folder()).filePath(QStringLiteral("com%1").arg(kComNumber)));

    installFontFallbacks();
    VarnexInstance instance(QCoreApplication::applicationDirPath());
    TMainForm *window = instance.MainForm;
    window->show();
    // Serial sharing started as the user starts it: the terminal cleared and bound to the port.
    part<QComboBox>(window, "ComboBox1")->setCurrentIndex(kComNumber - 1);
    part<QLineEdit>(window, "Edit1")->setText(QStringLiteral("0"));
    part<QPushButton>(window, "Button1")->click();
    if (part<QPushButton>(window, "Button1")->text() != ModeGroup::kCaptionStopShare) {
        std::fprintf(stderr, "serial sharing did not start: %s\n",
                     qPrintable(part<StatusBar>(window, "SB1")->panelText(0)));
        return 1;
    }

    qint64 received = 0;
    QObject::connect(part<HostedPort>(window, "ApdComPort1"), &Channel::received, window,
                     [&received](const QByteArray &bytes) { received += bytes.size(); });
    auto *terminal = part<TerminalView>(window, "TTDisp");
    // What the terminal has interpreted; what it skipped to keep up is counted apart.
    const auto processed = [&] { return received - terminal->waitingBytes() - terminal->skippedBytes(); };
    PaintCounter paints(terminal);

    // The window's thread should wake on time however much arrives.
    QElapsedTimer sinceTick;
    qint64 worstDelayMs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        worstDelayMs = std::max(worstDelayMs, sinceTick.restart() - kTimerIntervalMs);
    });

    const QByteArray pattern = argc > 3 && QByteArray(argv[3]) == "random" ? randomOutput() : consoleOutput();
    std::atomic<qint64> written = -1;
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    ticker.start(kTimerIntervalMs);
    std::thread device([&] { written = flood(master, pattern, bytesPerSecond, seconds); });

    // Runs until the device has finished and every byte it wrote has been processed.
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, [&] {
        if ((written >= 0 && received >= written && terminal->waitingBytes() == 0)
            || clock.elapsed() > seconds * 1000 + kDrainLimitMs)
            app.quit();
    });
    check.start(50);
    app.exec();
    device.join();
    const qint64 elapsedMs = clock.elapsed();
    ticker.stop();

    const qreal refreshRate = part<TerminalView>(window, "TTDisp")->screen()->refreshRate();
    const qreal paintsPerSecond = paints.count * 1000.0 / qreal(elapsedMs);
    std::printf("written: %lld bytes in %d s (%.1f MB/s asked)\n", static_cast<long long>(written.load()),
                seconds, megabytesPerSecond);
    std::printf("processed: %lld bytes in %.2f s, %lld skipped\n", static_cast<long long>(processed()),
                elapsedMs / 1000.0, static_cast<long long>(terminal->skippedBytes()));
    std::printf("paints: %lld, %.1f per second (screen refresh rate %.0f Hz)\n",
                static_cast<long long>(paints.count), paintsPerSecond, refreshRate);
    std::printf("worst timer delay: %lld ms (timer every %d ms)\n", static_cast<long long>(worstDelayMs),
                kTimerIntervalMs);
    std::printf("RESULT bytesWritten=%lld bytesProcessed=%lld bytesSkipped=%lld paintsPerSecond=%.1f refreshHz=%.0f "
                "worstTimerDelayMs=%lld\n",
                static_cast<long long>(written.load()), static_cast<long long>(processed()),
                static_cast<long long>(terminal->skippedBytes()), paintsPerSecond, refreshRate,
                static_cast<long long>(worstDelayMs));
    part<QPushButton>(window, "Button1")->click();
    ::close(slave);
    ::close(master);
    return received == written ? 0 : 1;
}
