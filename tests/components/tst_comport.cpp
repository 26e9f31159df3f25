// ComPort against a real pseudo-terminal, reached as COMn through a comN link in a temporary
// settings folder, exactly as a user maps a USB adapter.
#include "components/ComPort.h"
#include "components/SettingsStore.h"
#include "../support/pty_device.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestComPort : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void framingFromLists_data();
    void framingFromLists();
    void defaults();
    void comNumberMapping_data();
    void comNumberMapping();

    void openFailures_data();
    void openFailures();
    void deviceInUseIsRefused();
    void openWhenOpenDoesNothing();
    void closeReportsOnce();
    void sendWhenClosedFails();

    void everyByteValueBothWays();
    void largeBlocksUnchanged();
    void everyConsumerSeesEveryByte();
    void pausingOftenLosesNothing();

    void framingBeforeOpenIsApplied();
    void framingAppliedAtOnceWhileOpen_data();
    void framingAppliedAtOnceWhileOpen();

    void deviceLostClosesOnceWithoutSpinning_data();
    void deviceLostClosesOnceWithoutSpinning();

private:
    QString linkPath(int comNumber) const;
    bool mapCom(int comNumber, const QString &device) const;
    bool openOnPty(ComPort &port, PtyDevice &device, int comNumber = 3);

    QTemporaryDir m_settingsHome;
};

static QByteArray everyByteValue()
{
    QByteArray bytes(256, '\0');
    for (int i = 0; i < 256; ++i)
        bytes[i] = char(i);
    return bytes;
}

static QByteArray randomBlock(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// How often the event loop wakes while it runs for the given time: a loop kept busy by a
// repeating error wakes hundreds of thousands of times, an idle one a handful.
static int wakeUpsWhileRunning(int milliseconds)
{
    int wakeUps = 0;
    auto *dispatcher = QAbstractEventDispatcher::instance();
    const QMetaObject::Connection counting =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&wakeUps] { ++wakeUps; });
    QTimer done;
    done.setSingleShot(true);
    QSignalSpy finished(&done, &QTimer::timeout);
    done.start(milliseconds);
    finished.wait(milliseconds + 5000);
    QObject::disconnect(counting);
    return wakeUps;
}

void TestComPort::initTestCase()
{
    QVERIFY(m_settingsHome.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsHome.path());
    QVERIFY(SettingsStore::folder().startsWith(m_settingsHome.path()));
    QVERIFY(QDir().mkpath(SettingsStore::folder()));
}

void TestComPort::cleanup()
{
    for (int n = ComPort::kFirstComNumber; n <= ComPort::kLastComNumber; ++n)
        QFile::remove(linkPath(n));
}

QString TestComPort::linkPath(int comNumber) const
{
    return QDir(SettingsStore::folder()).filePath(QStringLiteral("com%1").arg(comNumber));
}

bool TestComPort::mapCom(int comNumber, const QString &device) const
{
    QFile::remove(linkPath(comNumber));
    return QFile::link(device, linkPath(comNumber));
}

// Maps COMn to the pseudo-terminal and opens it there.
bool TestComPort::openOnPty(ComPort &port, PtyDevice &device, int comNumber)
{
    if (!device.isValid() || !mapCom(comNumber, device.slavePath()))
        return false;
    port.setComNumber(comNumber);
    if (!port.open())
        qWarning("%s", qPrintable(port.errorString()));
    return port.isOpen();
}

void TestComPort::framingFromLists_data()
{
    QTest::addColumn<QList<int>>("indexes");   // data bits, stop bits, parity, flow control
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("flowControl");

    using S = QSerialPort;
    QTest::newRow("first entries: 8N1, no flow control")
        << QList{0, 0, 0, 0} << int(S::Data8) << int(S::OneStop) << int(S::NoParity) << int(S::NoFlowControl);
    QTest::newRow("7 data bits") << QList{1, 0, 0, 0} << int(S::Data7) << int(S::OneStop) << int(S::NoParity) << int(S::NoFlowControl);
    QTest::newRow("6 data bits") << QList{2, 0, 0, 0} << int(S::Data6) << int(S::OneStop) << int(S::NoParity) << int(S::NoFlowControl);
    QTest::newRow("5 data bits") << QList{3, 0, 0, 0} << int(S::Data5) << int(S::OneStop) << int(S::NoParity) << int(S::NoFlowControl);
    QTest::newRow("2 stop bits") << QList{0, 1, 0, 0} << int(S::Data8) << int(S::TwoStop) << int(S::NoParity) << int(S::NoFlowControl);
    QTest::newRow("odd parity") << QList{0, 0, 1, 0} << int(S::Data8) << int(S::OneStop) << int(S::OddParity) << int(S::NoFlowControl);
    QTest::newRow("even parity") << QList{0, 0, 2, 0} << int(S::Data8) << int(S::OneStop) << int(S::EvenParity) << int(S::NoFlowControl);
    QTest::newRow("mark parity") << QList{0, 0, 3, 0} << int(S::Data8) << int(S::OneStop) << int(S::MarkParity) << int(S::NoFlowControl);
    QTest::newRow("space parity") << QList{0, 0, 4, 0} << int(S::Data8) << int(S::OneStop) << int(S::SpaceParity) << int(S::NoFlowControl);
    QTest::newRow("RTS/CTS") << QList{0, 0, 0, 1} << int(S::Data8) << int(S::OneStop) << int(S::NoParity) << int(S::HardwareControl);
    QTest::newRow("XON/XOFF") << QList{0, 0, 0, 2} << int(S::Data8) << int(S::OneStop) << int(S::NoParity) << int(S::SoftwareControl);
    QTest::newRow("7E2 with XON/XOFF") << QList{1, 1, 2, 2} << int(S::Data7) << int(S::TwoStop) << int(S::EvenParity) << int(S::SoftwareControl);
    QTest::newRow("5 bits, mark, RTS/CTS") << QList{3, 0, 3, 1} << int(S::Data5) << int(S::OneStop) << int(S::MarkParity) << int(S::HardwareControl);
    QTest::newRow("nothing selected: first entries, stop bits 2")
        << QList{-1, -1, -1, -1} << int(S::Data8) << int(S::TwoStop) << int(S::NoParity) << int(S::NoFlowControl);
    QTest::newRow("past the lists: first entries, stop bits 2")
        << QList{4, 2, 5, 3} << int(S::Data8) << int(S::TwoStop) << int(S::NoParity) << int(S::NoFlowControl);
}

void TestComPort::framingFromLists()
{
    QFETCH(QList<int>, indexes);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, parity);
    QFETCH(int, flowControl);

    const SerialFraming framing = serialFramingFromLists(indexes[0], indexes[1], indexes[2], indexes[3]);
    QCOMPARE(int(framing.dataBits), dataBits);
    QCOMPARE(int(framing.stopBits), stopBits);
    QCOMPARE(int(framing.parity), parity);
    QCOMPARE(int(framing.flowControl), flowControl);

    // A closed port keeps the framing as given, for its next open.
    ComPort port;
    QVERIFY(port.setFraming(framing));
    QVERIFY(port.framing() == framing);
}

void TestComPort::defaults()
{
    const ComPort port;
    QCOMPARE(port.comNumber(), 1);
    QCOMPARE(port.baudRate(), 9600);
    QVERIFY(port.framing() == SerialFraming{});
    QVERIFY(port.framing() == serialFramingFromLists(0, 0, 0, 0));
    QVERIFY(!port.isOpen());
}

void TestComPort::comNumberMapping_data()
{
    QTest::addColumn<int>("comNumber");
    QTest::addColumn<QString>("linkTo");      // empty: no link
    QTest::addColumn<QString>("expected");    // "%tmp" stands for the temporary folder

    QTest::newRow("COM1 without a link") << 1 << QString() << QStringLiteral("/dev/ttyS0");
    QTest::newRow("COM16 without a link") << 16 << QString() << QStringLiteral("/dev/ttyS15");
    QTest::newRow("COM3 linked to a device") << 3 << QStringLiteral("%tmp/device") << QStringLiteral("%tmp/device");
    QTest::newRow("COM4 linked through a second link") << 4 << QStringLiteral("%tmp/alias") << QStringLiteral("%tmp/device");
    QTest::newRow("COM5 linked to nothing") << 5 << QStringLiteral("%tmp/absent") << QStringLiteral("%tmp/absent");
}

void TestComPort::comNumberMapping()
{
    QFETCH(int, comNumber);
    QFETCH(QString, linkTo);
    QFETCH(QString, expected);

    QTemporaryDir devices;
    QVERIFY(devices.isValid());
    const QString root = QFileInfo(devices.path()).canonicalFilePath();
    QFile device(root + QStringLiteral("/device"));
    QVERIFY(device.open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(root + QStringLiteral("/device"), root + QStringLiteral("/alias")));

    if (!linkTo.isEmpty())
        QVERIFY(mapCom(comNumber, linkTo.replace(QStringLiteral("%tmp"), root)));
    QCOMPARE(ComPort::deviceFor(comNumber), expected.replace(QStringLiteral("%tmp"), root));
}

void TestComPort::openFailures_data()
{
    QTest::addColumn<int>("comNumber");
    QTest::addColumn<QString>("device");      // "pty", "absent" or empty: no link
    QTest::addColumn<int>("baud");
    QTest::addColumn<QStringList>("textHas");

    QTest::newRow("device missing")
        << 5 << QStringLiteral("absent") << 9600
        << QStringList{QStringLiteral("无法打开COM5 ("), QStringLiteral("absent-device"), QStringLiteral("：设备不存在")};
    QTest::newRow("no baud rate")
        << 3 << QStringLiteral("pty") << 0
        << QStringList{QStringLiteral("无法打开COM3 (/dev/"), QStringLiteral("：串口不支持这个设置")};
    QTest::newRow("no port selected") << 0 << QString() << 9600 << QStringList{QStringLiteral("COM0")};
    QTest::newRow("beyond COM16") << 17 << QString() << 9600 << QStringList{QStringLiteral("COM17")};
}

void TestComPort::openFailures()
{
    QFETCH(int, comNumber);
    QFETCH(QString, device);
    QFETCH(int, baud);
    QFETCH(QStringList, textHas);

    PtyDevice pty;
    if (device == QLatin1String("pty"))
        QVERIFY(mapCom(comNumber, pty.slavePath()));
    if (device == QLatin1String("absent"))
        QVERIFY(mapCom(comNumber, m_settingsHome.filePath(QStringLiteral("absent-device"))));
    ComPort port;
    QSignalSpy closed(&port, &Channel::closed);
    port.setComNumber(comNumber);
    QVERIFY(port.setBaudRate(baud));
    QVERIFY(!port.open());
    QVERIFY(!port.isOpen());
    QCOMPARE(closed.count(), 0);
    for (const QString &part : textHas)
        QVERIFY2(port.errorString().contains(part), qPrintable(port.errorString()));

    // A failed open leaves nothing held: once the cause is gone the port opens.
    if (device == QLatin1String("pty")) {
        QVERIFY(port.setBaudRate(9600));
        QVERIFY2(port.open(), qPrintable(port.errorString()));
    }
}

void TestComPort::deviceInUseIsRefused()
{
    PtyDevice device;
    ComPort first;
    QVERIFY(openOnPty(first, device));

    ComPort second;
    second.setComNumber(3);
    QVERIFY(!second.open());
    QCOMPARE(second.errorString(), QStringLiteral("无法打开COM3 (%1)：串口正被其他程序使用").arg(device.slavePath()));
    QVERIFY(first.isOpen());
}

void TestComPort::openWhenOpenDoesNothing()
{
    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    QSignalSpy closed(&port, &Channel::closed);

    QVERIFY(port.open());
    QVERIFY(port.isOpen());
    QCOMPARE(closed.count(), 0);
    QVERIFY(port.send("still here"));
    QTRY_COMPARE(device.received(), QByteArray("still here"));
}

void TestComPort::closeReportsOnce()
{
    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    QSignalSpy closed(&port, &Channel::closed);
    QSignalSpy lost(&port, &ComPort::deviceLost);

    port.close();
    QVERIFY(!port.isOpen());
    QCOMPARE(closed.count(), 1);
    port.close();
    QCOMPARE(closed.count(), 1);
    QCOMPARE(lost.count(), 0);

    // The port can be opened again, and works.
    QVERIFY2(port.open(), qPrintable(port.errorString()));
    device.send("again");
    QSignalSpy received(&port, &Channel::received);
    QVERIFY(received.wait(5000));
}

void TestComPort::sendWhenClosedFails()
{
    ComPort port;
    port.setComNumber(7);
    QVERIFY(!port.send("x"));
    QVERIFY2(port.errorString().contains(QStringLiteral("COM7")), qPrintable(port.errorString()));
}

void TestComPort::everyByteValueBothWays()
{
    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    QByteArray fromDevice;
    connect(&port, &Channel::received, this, [&fromDevice](const QByteArray &bytes) { fromDevice += bytes; });

    const QByteArray bytes = everyByteValue() + everyByteValue();   // twice, so 0xFF 0x00 meet
    QVERIFY(port.send(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), bytes, 5000);

    device.send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(fromDevice, bytes, 5000);
}

void TestComPort::largeBlocksUnchanged()
{
    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    QByteArray fromDevice;
    connect(&port, &Channel::received, this, [&fromDevice](const QByteArray &bytes) { fromDevice += bytes; });

    // One block far beyond any device buffer is taken whole at once and arrives unchanged.
    const QByteArray toDevice = randomBlock(1 << 20, 1);
    QVERIFY(port.send(toDevice));
    QVERIFY(port.bytesToWrite() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(device.received().size(), toDevice.size(), 20000);
    QVERIFY(device.received() == toDevice);
    QCOMPARE(port.bytesToWrite(), 0);

    const QByteArray fromDeviceExpected = randomBlock(1 << 20, 2);
    device.send(fromDeviceExpected);
    QTRY_COMPARE_WITH_TIMEOUT(fromDevice.size(), fromDeviceExpected.size(), 20000);
    QVERIFY(fromDevice == fromDeviceExpected);
}

void TestComPort::everyConsumerSeesEveryByte()
{
    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    // Two consumers, as the terminal and the fan-out; neither one's reading takes bytes
    // from the other.
    QByteArray terminal;
    QByteArray fanOut;
    connect(&port, &Channel::received, this, [&terminal](const QByteArray &bytes) { terminal += bytes; });
    connect(&port, &Channel::received, this, [&fanOut](const QByteArray &bytes) { fanOut += bytes; });

    const QByteArray bytes = randomBlock(64 * 1024, 3) + everyByteValue();
    device.send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(terminal.size(), bytes.size(), 10000);
    QVERIFY(terminal == bytes);
    QVERIFY(fanOut == bytes);
}

void TestComPort::pausingOftenLosesNothing()
{
    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    QSignalSpy lost(&port, &ComPort::deviceLost);
    // As the sharing engine does while clients are behind: every block pauses reading, and the
    // next pass of the event loop resumes it, so resuming meets the device's data arriving.
    QByteArray fromDevice;
    connect(&port, &Channel::received, this, [&](const QByteArray &bytes) {
        fromDevice += bytes;
        port.setReceivePaused(true);
        QTimer::singleShot(0, &port, [&port] { port.setReceivePaused(false); });
    });

    const QByteArray bytes = randomBlock(8 << 20, 4);
    device.send(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(fromDevice.size() >= bytes.size() || !port.isOpen(), 60000);
    QCOMPARE(lost.count(), 0);
    QVERIFY(port.isOpen());
    QVERIFY(fromDevice == bytes);
}

void TestComPort::framingBeforeOpenIsApplied()
{
    const SerialFraming framing = serialFramingFromLists(1, 1, 2, 2);   // 7E2, XON/XOFF
    ComPort port;
    QVERIFY(port.setFraming(framing));
    QVERIFY(port.setBaudRate(115200));
    QVERIFY(port.framing() == framing);

    PtyDevice device;
    QVERIFY(openOnPty(port, device));
    QVERIFY(port.framing() == framing);
    QCOMPARE(port.baudRate(), 115200);
}

void TestComPort::framingAppliedAtOnceWhileOpen_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<int>("baud");

    QTest::newRow("5 bits, mark, 2 stop") << QList{3, 1, 3, 0} << 2400;
    QTest::newRow("6 bits, odd") << QList{2, 0, 1, 0} << 19200;
    QTest::newRow("7 bits, space") << QList{1, 0, 4, 0} << 38400;
    QTest::newRow("8 bits, even, RTS/CTS") << QList{0, 0, 2, 1} << 57600;
    QTest::newRow("8N1, XON/XOFF") << QList{0, 0, 0, 2} << 115200;
}

void TestComPort::framingAppliedAtOnceWhileOpen()
{
    QFETCH(QList<int>, indexes);
    QFETCH(int, baud);

    PtyDevice device;
    ComPort port;
    QVERIFY(openOnPty(port, device));
    QVERIFY2(port.setBaudRate(baud), qPrintable(port.errorString()));
    QCOMPARE(port.baudRate(), baud);

    // A pseudo-terminal takes some framings and refuses others; either way the open port
    // holds what it took, tells what it refused, and stays open.
    const SerialFraming framing = serialFramingFromLists(indexes[0], indexes[1], indexes[2], indexes[3]);
    if (port.setFraming(framing))
        QVERIFY(port.framing() == framing);
    else
        QVERIFY2(port.errorString().startsWith(QStringLiteral("COM3 (") + device.slavePath()
                                               + QStringLiteral(")不接受这种数据格式：")),
                 qPrintable(port.errorString()));
    QVERIFY(port.isOpen());

    // Back at 8N1 the same open port carries data.
    QVERIFY2(port.setFraming(SerialFraming{}), qPrintable(port.errorString()));
    QVERIFY(port.framing() == SerialFraming{});
    QVERIFY(port.send(everyByteValue()));
    QTRY_COMPARE_WITH_TIMEOUT(device.received(), everyByteValue(), 5000);
}

void TestComPort::deviceLostClosesOnceWithoutSpinning_data()
{
    QTest::addColumn<bool>("whileWriting");
    QTest::addColumn<bool>("ownerClosesOnLoss");

    QTest::newRow("idle port") << false << false;
    QTest::newRow("during a large write") << true << false;
    QTest::newRow("owner closes from the loss event") << false << true;
}

void TestComPort::deviceLostClosesOnceWithoutSpinning()
{
    QFETCH(bool, whileWriting);
    QFETCH(bool, ownerClosesOnLoss);

    auto device = std::make_unique<PtyDevice>();
    ComPort port;
    QVERIFY(openOnPty(port, *device));
    QSignalSpy lost(&port, &ComPort::deviceLost);
    QSignalSpy closed(&port, &Channel::closed);
    if (ownerClosesOnLoss)
        connect(&port, &ComPort::deviceLost, &port, &ComPort::close);
    if (whileWriting)
        QVERIFY(port.send(randomBlock(4 << 20, 4)));

    device->unplug();
    QVERIFY(lost.wait(5000));
    QVERIFY(!port.isOpen());
    QCOMPARE(closed.count(), 1);
    const QString reason = lost.first().first().toString();
    QVERIFY2(reason.startsWith(QStringLiteral("COM3 (")), qPrintable(reason));
    QCOMPARE(port.errorString(), reason);

    // Nothing keeps the loop busy afterwards, and the loss is told once.
    const int wakeUps = wakeUpsWhileRunning(300);
    QVERIFY2(wakeUps < 100, qPrintable(QStringLiteral("%1 wake-ups in 300 ms").arg(wakeUps)));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!port.send("x"));

    // A new device on the same COM number opens again.
    device = std::make_unique<PtyDevice>();
    QVERIFY(openOnPty(port, *device));
    QVERIFY(port.send("back"));
    QTRY_COMPARE(device->received(), QByteArray("back"));
}

QTEST_GUILESS_MAIN(TestComPort)
#include "tst_comport.moc"
