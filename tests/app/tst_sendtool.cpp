// The send tool: the lines of the send window go to the port of the checked mode, one per
// period, once or in cycles. The real main window offscreen; a pseudo-terminal is the device
// behind the serial port, a loopback TCP server the far end of the network ports.
#include "../support/window_on_pty.h"
#include "../support/message_boxes.h"
#include "../support/window_parts.h"

#include "app/MainWindow.h"
#include "app/Instance.h"
#include "app/SendWindow.h"
#include "app/SplitterBar.h"
#include "app/TerminalEncodingSetting.h"
#include "app/StatusBar.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "console/SendTool.h"
#include "windows/SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kStart = QStringLiteral("开始发送");
const QString kStop = QStringLiteral("停止发送");
enum Unit { Milliseconds, Seconds, Minutes };   // the items of SendDelay

// A device that reads only when the test reads it: the master end of a pseudo-terminal that
// nothing else watches. What the program writes and the device has not read waits in the kernel
// and, past what the kernel holds, in the program.
class SlowDevice {
public:
    SlowDevice()
    {
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&m_master, &m_slave, nullptr, &raw, nullptr) == 0) {
            ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
            m_slavePath = QString::fromLocal8Bit(::ptsname(m_master));
        }
    }
    ~SlowDevice()
    {
        for (int fd : {m_master, m_slave})
            if (fd >= 0)
                ::close(fd);
    }
    SlowDevice(const SlowDevice &) = delete;
    SlowDevice &operator=(const SlowDevice &) = delete;

    bool isValid() const { return !m_slavePath.isEmpty(); }
    QString slavePath() const { return m_slavePath; }

    // Reads what is there now, at most `most` bytes.
    QByteArray read(qsizetype most = 1 << 30)
    {
        QByteArray got;
        char chunk[65536];
        while (got.size() < most) {
            const ssize_t n = ::read(m_master, chunk, size_t(std::min<qsizetype>(sizeof chunk, most - got.size())));
            if (n > 0)
                got.append(chunk, n);
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        return got;
    }

    // How many bytes the kernel takes from the program's end while nobody reads the device.
    qsizetype kernelHolds() const
    {
        const int end = ::open(m_slavePath.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        if (end < 0)
            return 0;
        const QByteArray block(4096, 'k');
        qsizetype taken = 0;
        for (;;) {
            const ssize_t n = ::write(end, block.constData(), size_t(block.size()));
            if (n > 0)
                taken += n;
            else if (!(n < 0 && errno == EINTR))
                break;
        }
        ::close(end);
        return taken;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

} // namespace

class TestSendTool : public QObject, protected WindowOnPty {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void sendToolButtonsShowAndHideTheWindow();
    void linesReachTheDeviceInOrderWithTheirEnds_data();
    void linesReachTheDeviceInOrderWithTheirEnds();
    void millisecondTimerSendsEveryLine();
    void intervalAndPeriodFollowTheUnit_data();
    void intervalAndPeriodFollowTheUnit();
    void aLineGoesOutOnlyEveryPeriodTicks();
    void cyclicSendingCountsPassesUntilStopped();
    void clearingRecyFlagEndsAtTheEndOfThePass();
    void textThatIsNoIntegerShowsTheConversionError_data();
    void textThatIsNoIntegerShowsTheConversionError();
    void emptyTextRefusesToStart();
    void aLongLineGoesOutWholeInANarrowBox();
    void shiftEnterBreakEndsALine();
    void editsWhileSendingTakeEffectAtOnce();
    void linesKeepToTheirSchedule();
    void stopDropsWhatTheDeviceHasNotTaken();
    void progressShowsLineAndPass();
    void startWithNoModeRunningSaysSo();
    void portClosedWhileSendingStopsAndSaysSo();
    void textGoesOutInTheChosenEncoding_data();
    void textGoesOutInTheChosenEncoding();
    void textGoesOutInTheTerminalsEncoding_data();
    void textGoesOutInTheTerminalsEncoding();
    void textLoadsFromAFile();
    void aFileTooLargeForTheBoxIsRefused();
    void checkedModeChoosesThePort_data();
    void checkedModeChoosesThePort();

private:
    void openDevice(int comNumber = 3) { QVERIFY(openSerialPort(comNumber).isEmpty()); }
    // Starts sending `text` with one line per tick of the given unit.
    void start(const QString &text, Unit unit = Minutes, const QString &value = QStringLiteral("1"));
    // The send timer fires; minutes keep the real timer from firing during a test.
    void tick() { QMetaObject::invokeMethod(part<SendWindow>(w, "SendConfig")->SendTime, "timeout"); }
    QByteArray deviceGot(qsizetype size);
    QMessageBox *errorBox() const;
    // Times on `clock` at which the device sees each of the next `lines` line ends.
    QList<qint64> lineEndArrivals(int lines, const QElapsedTimer &clock);
    // Picks `path` in the send window's file dialog.
    void loadFile(const QString &path);

};

void TestSendTool::init()
{
    QVERIFY(openWindowOnPty());
    w->show();
    part<QToolButton>(w, "ToolButton1")->click();   // the send window, laid out at its width
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

void TestSendTool::cleanup()
{
    closeWindowOnPty();
}

void TestSendTool::start(const QString &text, Unit unit, const QString &value)
{
    part<SendWindow>(w, "SendConfig")->SendT->setPlainText(text);
    part<SendWindow>(w, "SendConfig")->SendDelay->setCurrentIndex(unit);
    part<SendWindow>(w, "SendConfig")->SendDelayTime->setText(value);
    part<SendWindow>(w, "SendConfig")->SendTxt->click();
}

// Waits until the device has `size` bytes and returns them all.
QByteArray TestSendTool::deviceGot(qsizetype size)
{
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_device->received().size() >= size, 5000); }();
    return m_device->received();
}

QMessageBox *TestSendTool::errorBox() const
{
    const auto boxes = w->findChildren<QMessageBox *>();
    return boxes.isEmpty() ? nullptr : boxes.last();
}

// The three groups' send buttons show one image while the send window is shown and another
// while it is hidden, all three alike.
void TestSendTool::sendToolButtonsShowAndHideTheWindow()
{
    const QList<QToolButton *> buttons{part<QToolButton>(w, "ToolButton1"), part<QToolButton>(w, "ToolButton6"),
                                       part<QToolButton>(w, "ToolButton3")};
    const auto imageOfAll = [&buttons] {
        const qint64 image = buttons.first()->icon().cacheKey();
        for (QToolButton *b : buttons)
            if (b->icon().cacheKey() != image)
                return qint64(-1);
        return image;
    };
    QVERIFY(!part<SendWindow>(w, "SendConfig")->isHidden());   // shown by init()
    QVERIFY(!part<SplitterBar>(w, "Splitter2")->isHidden());
    const qint64 shownImage = imageOfAll();
    QVERIFY(shownImage != -1);

    buttons[1]->click();
    QVERIFY(part<SendWindow>(w, "SendConfig")->isHidden());
    QVERIFY(part<SplitterBar>(w, "Splitter2")->isHidden());
    const qint64 hiddenImage = imageOfAll();
    QVERIFY(hiddenImage != -1);
    QVERIFY(hiddenImage != shownImage);

    buttons[2]->click();
    QVERIFY(!part<SendWindow>(w, "SendConfig")->isHidden());
    QVERIFY(!part<SplitterBar>(w, "Splitter2")->isHidden());
    QCOMPARE(imageOfAll(), shownImage);
}

void TestSendTool::linesReachTheDeviceInOrderWithTheirEnds_data()
{
    QTest::addColumn<bool>("cr");
    QTest::addColumn<bool>("lf");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("CR and LF") << true << true << QByteArray("first\r\nsecond\r\n");
    QTest::newRow("CR only") << true << false << QByteArray("first\rsecond\r");
    QTest::newRow("LF only") << false << true << QByteArray("first\nsecond\n");
    QTest::newRow("neither") << false << false << QByteArray("firstsecond");
}

void TestSendTool::linesReachTheDeviceInOrderWithTheirEnds()
{
    QFETCH(bool, cr);
    QFETCH(bool, lf);
    QFETCH(QByteArray, expected);
    openDevice();
    part<SendWindow>(w, "SendConfig")->CRFlag->setChecked(cr);
    part<SendWindow>(w, "SendConfig")->LFFlag->setChecked(lf);

    start(QStringLiteral("first\nsecond\n"));   // the empty last line is no line to send
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStop);
    QCOMPARE(deviceGot(expected.indexOf("second")), expected.left(expected.indexOf("second")));
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);   // the last line ends the pass
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    QVERIFY(part<SendWindow>(w, "SendConfig")->CSend->isHidden());
    QCOMPARE(deviceGot(expected.size()), expected);
}

void TestSendTool::millisecondTimerSendsEveryLine()
{
    openDevice();
    start(QStringLiteral("one\ntwo\nthree"), Milliseconds, QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart, 5000);
    QCOMPARE(deviceGot(16), QByteArray("one\r\ntwo\r\nthree\r\n"));
}

void TestSendTool::intervalAndPeriodFollowTheUnit_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("period");
    QTest::newRow("milliseconds") << int(Milliseconds) << "250" << 250 << 1;
    QTest::newRow("0 ms runs at the fastest") << int(Milliseconds) << "0" << 1 << 1;
    QTest::newRow("negative ms runs at the fastest") << int(Milliseconds) << "-5" << 1 << 1;
    QTest::newRow("seconds") << int(Seconds) << "5" << 1000 << 5;
    QTest::newRow("0 seconds: every tick") << int(Seconds) << "0" << 1000 << 0;
    QTest::newRow("minutes") << int(Minutes) << "7" << 60000 << 7;
}

void TestSendTool::intervalAndPeriodFollowTheUnit()
{
    QFETCH(int, unit);
    QFETCH(QString, value);
    QFETCH(int, interval);
    QFETCH(int, period);
    openDevice();
    start(QStringLiteral("a\nb\nc"), Unit(unit), value);
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTime->interval(), interval);
    QCOMPARE(part<SendWindow>(w, "SendConfig")->sendTool->ticksPerLine(), period);
    QVERIFY(part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    QCOMPARE(part<SendWindow>(w, "SendConfig")->sendTool->nextLine(), 1);   // the first line went out at once, whatever the unit
    part<SendWindow>(w, "SendConfig")->SendTxt->click();        // stopped before a fast timer can send more
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    // Nothing more comes: at most the first line, where the device took it before the stop
    // dropped what it had not taken.
    QTest::qWait(100);
    QVERIFY2(QByteArray("a\r\n").startsWith(m_device->received()), m_device->received().constData());
}

void TestSendTool::aLineGoesOutOnlyEveryPeriodTicks()
{
    openDevice();
    start(QStringLiteral("a\nb"), Minutes, QStringLiteral("3"));
    QCOMPARE(deviceGot(3), QByteArray("a\r\n"));
    tick();
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->sendTool->nextLine(), 1);   // two ticks of three: the second line still waits
    tick();
    QCOMPARE(deviceGot(6), QByteArray("a\r\nb\r\n"));
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
}

void TestSendTool::cyclicSendingCountsPassesUntilStopped()
{
    openDevice();
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(true);
    start(QStringLiteral("a\nb\nc"));
    tick();
    QVERIFY(part<SendWindow>(w, "SendConfig")->CSend->isHidden());
    tick();   // end of the first pass
    QVERIFY(!part<SendWindow>(w, "SendConfig")->CSend->isHidden());
    QCOMPARE(part<SendWindow>(w, "SendConfig")->CSend->text(), QStringLiteral("循环发送次数：1"));
    QVERIFY(part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->CSend->text(), QStringLiteral("循环发送次数：2"));
    tick();
    QCOMPARE(deviceGot(21), QByteArray("a\r\nb\r\nc\r\na\r\nb\r\nc\r\na\r\n"));

    part<SendWindow>(w, "SendConfig")->SendTxt->click();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY(part<SendWindow>(w, "SendConfig")->CSend->isHidden());
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());

    start(QStringLiteral("a\nb\nc"));   // a new start counts from the first line and pass 0
    QCOMPARE(part<SendWindow>(w, "SendConfig")->sendTool->passesCompleted(), 0);
    QCOMPARE(deviceGot(24), QByteArray("a\r\nb\r\nc\r\na\r\nb\r\nc\r\na\r\na\r\n"));
}

void TestSendTool::clearingRecyFlagEndsAtTheEndOfThePass()
{
    openDevice();
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(true);
    start(QStringLiteral("a\nb"));
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->CSend->text(), QStringLiteral("循环发送次数：1"));
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(false);
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStop);
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    QVERIFY(!part<SendWindow>(w, "SendConfig")->CSend->isHidden());   // the count stays on show until the next stop
    QCOMPARE(part<SendWindow>(w, "SendConfig")->CSend->text(), QStringLiteral("循环发送次数：1"));
    QCOMPARE(deviceGot(12), QByteArray("a\r\nb\r\na\r\nb\r\n"));
}

void TestSendTool::textThatIsNoIntegerShowsTheConversionError_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("fraction") << "1.5";
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("too large") << "99999999999";
}

void TestSendTool::textThatIsNoIntegerShowsTheConversionError()
{
    QFETCH(QString, value);
    openDevice();
    start(QStringLiteral("a"), Seconds, value);
    QMessageBox *box = errorBox();
    QVERIFY(box);
    QCOMPARE(box->text(), QStringLiteral("'%1' is not a valid integer value").arg(value));
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    box->close();

    start(QStringLiteral("after"), Minutes, QStringLiteral("1"));   // nothing went before this line
    QCOMPARE(deviceGot(7), QByteArray("after\r\n"));
}

void TestSendTool::emptyTextRefusesToStart()
{
    openDevice();
    start(QString());
    QMessageBox *box = errorBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Error"));
    QCOMPARE(box->text(), QStringLiteral("请输入发送字符!"));
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    box->close();

    start(QStringLiteral("\n"));   // one empty line before the empty last one: one line to send
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(2), QByteArray("\r\n"));
}

void TestSendTool::aLongLineGoesOutWholeInANarrowBox()
{
    // A device command is one line however the box wraps it on screen.
    openDevice();
    QString command = QStringLiteral("configure interface ethernet0/1 description uplink-to-core");
    while (command.size() < 176)
        command += QStringLiteral(" vlan %1").arg(command.size());
    command.truncate(176);
    part<SendWindow>(w, "SendConfig")->SendT->setFixedWidth(part<SendWindow>(w, "SendConfig")->SendT->fontMetrics().horizontalAdvance(QStringLiteral("three four ")) + 40);
    start(command + QStringLiteral("\nlast"));
    QVERIFY(part<SendWindow>(w, "SendConfig")->SendT->document()->firstBlock().layout()->lineCount() > 3);   // wrapped on screen
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(176 + 8), command.toLatin1() + "\r\nlast\r\n");
}

void TestSendTool::shiftEnterBreakEndsALine()
{
    openDevice();
    start(QStringLiteral("ab") + QChar(QChar::LineSeparator) + QStringLiteral("cd"));
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(8), QByteArray("ab\r\ncd\r\n"));
}

void TestSendTool::editsWhileSendingTakeEffectAtOnce()
{
    openDevice();
    start(QStringLiteral("a\nb\nc"));
    QCOMPARE(deviceGot(3), QByteArray("a\r\n"));
    part<SendWindow>(w, "SendConfig")->SendT->setPlainText(QStringLiteral("x\ny\nz"));
    tick();
    QCOMPARE(deviceGot(6), QByteArray("a\r\ny\r\n"));
    part<SendWindow>(w, "SendConfig")->SendT->setPlainText(QStringLiteral("p"));   // line 2 no longer exists: an empty line
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(8), QByteArray("a\r\ny\r\n\r\n"));
}

QList<qint64> TestSendTool::lineEndArrivals(int lines, const QElapsedTimer &clock)
{
    QList<qint64> at;
    qsizetype seen = m_device->received().size();
    while (at.size() < lines && clock.elapsed() < 30000) {
        // Wakes as soon as anything happens, the device's bytes among them.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const QByteArray &got = m_device->received();
        for (; seen < got.size(); ++seen)
            if (got.at(seen) == '\n')
                at.append(clock.elapsed());
    }
    return at;
}

void TestSendTool::linesKeepToTheirSchedule()
{
    // Line k is due at start + k * interval. A precise timer never fires early, so no line may
    // arrive before its time, however loaded the machine. Lateness is measured against a
    // reference: a precise timer of the same interval started at the same moment on the same
    // thread, which any load delays just as much. A timer that fires early, or one restarted
    // after each line (whose delays add up), strays from the reference.
    openDevice();
    constexpr int kIntervalMs = 260;
    constexpr int kGaps = 10;
    QStringList lines;
    for (int i = 0; i <= kGaps; ++i)
        lines << QStringLiteral("line %1").arg(i);
    QElapsedTimer clock;
    QList<qint64> sent;
    QList<qint64> reference;
    QTimer referenceTimer;
    referenceTimer.setTimerType(Qt::PreciseTimer);
    referenceTimer.setInterval(kIntervalMs);
    connect(&referenceTimer, &QTimer::timeout, this, [&] { reference.append(clock.elapsed()); });
    connect(part<SendWindow>(w, "SendConfig")->SendTime, &QTimer::timeout, this, [&] { sent.append(clock.elapsed()); });
    clock.start();   // before the start: the schedule's times, measured on it, can only be later
    start(lines.join(u'\n'), Milliseconds, QString::number(kIntervalMs));
    referenceTimer.start();
    const QList<qint64> at = lineEndArrivals(kGaps + 1, clock);
    QCOMPARE(at.size(), kGaps + 1);
    QTRY_VERIFY_WITH_TIMEOUT(reference.size() >= kGaps, 5000);
    QStringList times;
    for (int k = 0; k <= kGaps; ++k)
        times << QStringLiteral("%1 (sent %2, reference %3)").arg(at.at(k)).arg(k ? sent.value(k - 1) : 0).arg(k ? reference.value(k - 1) : 0);
    const QByteArray said = "arrived at " + times.join(QStringLiteral(", ")).toLatin1() + " ms";
    for (int k = 0; k <= kGaps; ++k)
        QVERIFY2(at.at(k) >= k * kIntervalMs, said.constData());
    QVERIFY2(sent.size() >= kGaps, said.constData());
    for (int k = 0; k < kGaps; ++k)
        QVERIFY2(std::abs(sent.at(k) - reference.at(k)) < kIntervalMs / 4, said.constData());
    QTRY_COMPARE_WITH_TIMEOUT(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart, 5000);
}

void TestSendTool::stopDropsWhatTheDeviceHasNotTaken()
{
    SlowDevice device;
    QVERIFY(device.isValid());
    const qsizetype kernelHolds = device.kernelHolds();
    QVERIFY(kernelHolds > 0);
    device.read();   // what the measure left behind
    QVERIFY(QFile::link(device.slavePath(), SettingsStore::folder() + QStringLiteral("/com4")));
    openDevice(4);

    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(true);
    const QString line(4000, u'x');
    start(line, Milliseconds, QStringLiteral("2"));
    QByteArray early;   // the device reads a little, then no more
    QTRY_VERIFY_WITH_TIMEOUT(!(early += device.read(1000 - early.size())).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(part<HostedPort>(w, "ApdComPort1")->bytesToWrite() > 0, 10000);   // the device is full
    // Lines do not pile up in the program while the device does not read: seen at every tick.
    int ticks = 0;
    qint64 mostQueued = 0;
    connect(part<SendWindow>(w, "SendConfig")->SendTime, &QTimer::timeout, this, [&] {
        ++ticks;
        mostQueued = std::max(mostQueued, part<HostedPort>(w, "ApdComPort1")->bytesToWrite());
    });
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= 50, 10000);
    QVERIFY2(mostQueued <= 512 + line.size() + 2, QByteArray::number(mostQueued).constData());
    part<SendWindow>(w, "SendConfig")->SendTxt->click();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    // Keys typed after the stop (a client's) go out, and nothing of the job comes before them:
    // what the system held for the device was dropped at the stop.
    const QByteArray typed("<typed by a client>");
    QVERIFY(part<HostedPort>(w, "ApdComPort1")->send(typed));

    QByteArray after;
    QTRY_VERIFY_WITH_TIMEOUT((after += device.read()).contains(typed), 20000);
    const qsizetype late = after.indexOf(typed);
    const QByteArray said = QByteArray::number(late) + " bytes came after the stop; the kernel holds "
                            + QByteArray::number(kernelHolds);
    // Without the drop all the kernel held would come first. What the pty's far side has
    // already taken into its own buffer (a few KiB, more on a busy machine) cannot be dropped.
    QVERIFY2(late < kernelHolds, said.constData());
}

void TestSendTool::progressShowsLineAndPass()
{
    openDevice();
    auto *progress = w->findChild<QLabel *>(QStringLiteral("SendProgress"));
    QVERIFY(progress);
    start(QStringLiteral("a\nb\nc"));
    QVERIFY(!progress->isHidden());
    QVERIFY2(progress->text().contains(QStringLiteral("1/3")), qPrintable(progress->text()));
    tick();
    QVERIFY2(progress->text().contains(QStringLiteral("2/3")), qPrintable(progress->text()));
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(true);
    tick();
    tick();
    QVERIFY2(progress->text().contains(QStringLiteral("1/3")) && progress->text().contains(QStringLiteral("第 2 轮")),
             qPrintable(progress->text()));
    QCOMPARE(part<SendWindow>(w, "SendConfig")->CSend->text(), QStringLiteral("循环发送次数：1"));
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(false);
    tick();
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY2(progress->text().contains(QStringLiteral("3")) && progress->text().contains(QStringLiteral("完成")),
             qPrintable(progress->text()));
}

void TestSendTool::startWithNoModeRunningSaysSo()
{
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(true);
    start(QStringLiteral("lost\nagain"));   // no mode started: the serial port is closed
    const ShownMessage shown = takeMessageBox();
    QVERIFY2(shown.text.contains(QStringLiteral("模式")), qPrintable(shown.text));
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    QVERIFY(part<SendWindow>(w, "SendConfig")->CSend->isHidden());

    openDevice();
    start(QStringLiteral("kept"));
    QCOMPARE(deviceGot(6), QByteArray("kept\r\n"));   // the first thing that ever arrived
}

void TestSendTool::portClosedWhileSendingStopsAndSaysSo()
{
    openDevice();
    part<SendWindow>(w, "SendConfig")->RecyFlag->setChecked(true);
    start(QStringLiteral("a\nb"));
    QCOMPARE(deviceGot(3), QByteArray("a\r\n"));
    closeSerialPort();
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QVERIFY(!part<SendWindow>(w, "SendConfig")->SendTime->isActive());
    QVERIFY(part<SendWindow>(w, "SendConfig")->CSend->isHidden());   // no pass was counted
    QVERIFY2(part<StatusBar>(w, "SB1")->panelText(0).contains(QStringLiteral("发送")), qPrintable(part<StatusBar>(w, "SB1")->panelText(0)));
}

void TestSendTool::textGoesOutInTheChosenEncoding_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray gbk = QByteArray::fromHex("c4e3bac3a3acc9e8b1b8206f6b");
    const QByteArray utf8 = QByteArray::fromHex("e4bda0e5a5bdefbc8ce8aebee5a487206f6b");
    QTest::newRow("GBK, as on a Chinese Windows") << QByteArray("GBK") << gbk;
    QTest::newRow("GB18030") << QByteArray("GB18030") << gbk;
    QTest::newRow("UTF-8") << QByteArray("UTF-8") << utf8;
    QTest::newRow("the C locale's ASCII: UTF-8") << QByteArray("C") << utf8;
}

void TestSendTool::textGoesOutInTheChosenEncoding()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, expected);
    if (encoding == "C") {   // the system's, as the environment names it
        const bool wasSet = qEnvironmentVariableIsSet("LC_ALL");
        const QByteArray before = qgetenv("LC_ALL");
        qputenv("LC_ALL", "C");
        part<SendWindow>(w, "SendConfig")->sendTool->setTextEncoding({});
        if (wasSet)
            qputenv("LC_ALL", before);
        else
            qunsetenv("LC_ALL");
    } else {
        part<SendWindow>(w, "SendConfig")->sendTool->setTextEncoding(encoding);
    }
    openDevice();
    start(QStringLiteral("你好，设备 ok"));
    QCOMPARE(deviceGot(expected.size() + 2), expected + "\r\n");
}

// The encoding chosen in the settings dialog is the one lines go out in.
void TestSendTool::textGoesOutInTheTerminalsEncoding_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("GBK") << kTerminalEncodingCaptions[0] << QByteArray::fromHex("d6d0cec4206f6b");
    QTest::newRow("UTF-8") << kTerminalEncodingCaptions[1] << QByteArray::fromHex("e4b8ade69687206f6b");
    QTest::newRow("raw bytes") << kTerminalEncodingCaptions[2] << QByteArray("?? ok");
}

void TestSendTool::textGoesOutInTheTerminalsEncoding()
{
    QFETCH(QString, caption);
    QFETCH(QByteArray, expected);
    TConfigForm *dialog = m_app->ConfigForm;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *box = dialog->findChild<QComboBox *>(QStringLiteral("TerminalEncodingBox"));
    QVERIFY(box);
    box->setCurrentIndex(box->findText(caption));
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 5000);
    openDevice();
    start(QStringLiteral("中文 ok"));
    QCOMPARE(deviceGot(expected.size() + 2), expected + "\r\n");
}

void TestSendTool::loadFile(const QString &path)
{
    auto *load = w->findChild<QToolButton *>(QStringLiteral("SendLoadFile"));
    QVERIFY(load);
    QTest::mouseClick(load, Qt::LeftButton);
    QFileDialog *dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = w->findChild<QFileDialog *>(QStringLiteral("SendOpenDialog"))) && dialog->isVisible(), 5000);
    dialog->setDirectory(QFileInfo(path).absolutePath());
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));   // as typed
    QVERIFY(name);
    name->setText(QFileInfo(path).fileName());
    static_cast<QDialog *>(dialog)->accept();
}

void TestSendTool::textLoadsFromAFile()
{
    // Read in the encoding the lines go out in: what is sent is the file's own bytes.
    part<SendWindow>(w, "SendConfig")->sendTool->setTextEncoding("GBK");
    const QByteArray bytes = QByteArray::fromHex("c4e3bac3a3acc9e8b1b8") + "\r\nshow version\r\n";
    const QString path = m_dir->path() + QStringLiteral("/commands.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    loadFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(part<SendWindow>(w, "SendConfig")->SendT->toPlainText(), QStringLiteral("你好，设备\nshow version\n"), 5000);
    openDevice();
    start(part<SendWindow>(w, "SendConfig")->SendT->toPlainText());
    tick();
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(bytes.size()), bytes);
}

void TestSendTool::aFileTooLargeForTheBoxIsRefused()
{
    part<SendWindow>(w, "SendConfig")->SendT->setPlainText(QStringLiteral("kept"));
    const QString path = m_dir->path() + QStringLiteral("/capture-of-a-week.txt");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(64 * 1024 * 1024));   // sparse: no time spent writing it
    file.close();
    loadFile(path);
    const ShownMessage shown = takeMessageBox();
    QVERIFY2(shown.text.contains(QStringLiteral("capture-of-a-week.txt")), qPrintable(shown.text));
    QCOMPARE(part<SendWindow>(w, "SendConfig")->SendT->toPlainText(), QStringLiteral("kept"));
}

void TestSendTool::checkedModeChoosesThePort_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("client mode: the server") << "RadioButton2";
    QTest::newRow("telnet server mode: the telnet host") << "RadioButton3";
}

void TestSendTool::checkedModeChoosesThePort()
{
    QFETCH(QString, mode);
    openDevice();   // open too, yet not the checked mode's port
    QTcpServer far;
    QVERIFY(far.listen(QHostAddress::LocalHost, 0));
    w->findChild<QRadioButton *>(mode)->click();
    const auto openOn = [&far](NetPort *port) {
        port->setAddress(QStringLiteral("127.0.0.1"));
        port->setPort(QString::number(far.serverPort()));
        return port->open();
    };
    if (mode == QLatin1String("RadioButton2")) {
        QSignalSpy up(part<NetPort>(w, "ApdWinsockPort1"), &NetPort::connected);
        QVERIFY(openOn(part<NetPort>(w, "ApdWinsockPort1")));
        QTRY_COMPARE_WITH_TIMEOUT(up.size(), 1, 5000);
    } else {   // the telnet link lives with the sharing engine
        QSignalSpy up(part<SharingHost>(w, "Sharing"), &SharingHost::linkConnected);
        QVERIFY(part<SharingHost>(w, "Sharing")->run([&](SharingEngine &engine) { return openOn(engine.telnetLink()); }));
        QTRY_COMPARE_WITH_TIMEOUT(up.size(), 1, 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(far.hasPendingConnections(), 5000);
    QTcpSocket *peer = far.nextPendingConnection();

    start(QStringLiteral("hello"));
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).contains("hello\r\n"), 5000);
    QVERIFY(m_device->received().isEmpty());
}

QTEST_MAIN(TestSendTool)
#include "tst_sendtool.moc"
