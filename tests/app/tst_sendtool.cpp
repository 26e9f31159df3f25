// The send tool: the rows of the send window go to the port of the checked mode, one per
// period, once or in cycles. The real main window offscreen; a pseudo-terminal is the device
// behind the serial port, a loopback TCP server the far end of the network ports.
#include "../support/com_link.h"
#include "../support/pty_device.h"

#include "app/ComForm.h"
#include "app/Instance.h"
#include "app/SplitterBar.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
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
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {

const QString kStart = QStringLiteral("开始发送");
const QString kStop = QStringLiteral("停止发送");
enum Unit { Milliseconds, Seconds, Minutes };   // the items of SendDelay

} // namespace

class TestSendTool : public QObject {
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
    void wrappedRowsAreLinesOfTheirOwn();
    void shiftEnterBreakStartsARowOfItsOwn();
    void editsWhileSendingTakeEffectAtOnce();
    void closedPortDropsLinesButPassesGoOn();
    void chineseTextGoesOutInTheLocalEncoding();
    void checkedModeChoosesThePort_data();
    void checkedModeChoosesThePort();

private:
    void openDevice() { QVERIFY(w->ApdComPort1->open()); }
    // Starts sending `text` with one line per tick of the given unit.
    void start(const QString &text, Unit unit = Minutes, const QString &value = QStringLiteral("1"));
    // One tick of the send timer; minutes keep the real timer from firing during a test.
    void tick() { w->SendTimeTimer(); }
    QByteArray deviceGot(qsizetype size);
    QMessageBox *errorBox() const;

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<PtyDevice> m_device;
    std::unique_ptr<VarnexInstance> m_app;
    TMainForm *w = nullptr;
};

void TestSendTool::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_device = std::make_unique<PtyDevice>();
    QVERIFY(linkComPort(m_dir->path(), *m_device, 3));
    QVERIFY(QDir().mkpath(m_dir->path() + QStringLiteral("/program")));
    m_app = std::make_unique<VarnexInstance>(m_dir->path() + QStringLiteral("/program"));
    w = m_app->MainForm;
    w->ApdComPort1->setComNumber(3);
    w->show();
    w->ToolButton1->click();   // the send window, laid out at its width
    QVERIFY(QTest::qWaitForWindowExposed(w));
}

void TestSendTool::cleanup()
{
    m_app.reset();
    m_device.reset();
    m_dir.reset();
}

void TestSendTool::start(const QString &text, Unit unit, const QString &value)
{
    w->SendT->setPlainText(text);
    w->SendDelay->setCurrentIndex(unit);
    w->SendDelayTime->setText(value);
    w->SendTxt->click();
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

void TestSendTool::sendToolButtonsShowAndHideTheWindow()
{
    const qint64 hiddenImage = w->SendHiddenImage.cacheKey();
    QVERIFY(!w->SendConfig->isHidden());   // shown by init()
    QVERIFY(!w->Splitter2->isHidden());
    for (QToolButton *b : {w->ToolButton1, w->ToolButton6, w->ToolButton3})
        QCOMPARE(b->icon().cacheKey(), w->SendShownImage.cacheKey());

    w->ToolButton6->click();
    QVERIFY(w->SendConfig->isHidden());
    QVERIFY(w->Splitter2->isHidden());
    for (QToolButton *b : {w->ToolButton1, w->ToolButton6, w->ToolButton3})
        QCOMPARE(b->icon().cacheKey(), hiddenImage);

    w->ToolButton3->click();
    QVERIFY(!w->SendConfig->isHidden());
    QVERIFY(!w->Splitter2->isHidden());
    QVERIFY(w->SendShownImage.cacheKey() != w->SendHiddenImage.cacheKey());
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
    w->CRFlag->setChecked(cr);
    w->LFFlag->setChecked(lf);

    start(QStringLiteral("first\nsecond\n"));   // the empty last row is no line
    QCOMPARE(w->SendTxt->text(), kStop);
    QCOMPARE(deviceGot(expected.indexOf("second")), expected.left(expected.indexOf("second")));
    tick();
    QCOMPARE(w->SendTxt->text(), kStart);   // the last line ends the pass
    QVERIFY(!w->SendTime->isActive());
    QVERIFY(w->CSend->isHidden());
    QCOMPARE(deviceGot(expected.size()), expected);
}

void TestSendTool::millisecondTimerSendsEveryLine()
{
    openDevice();
    start(QStringLiteral("one\ntwo\nthree"), Milliseconds, QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(w->SendTxt->text(), kStart, 5000);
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
    QCOMPARE(w->SendTime->interval(), interval);
    QCOMPARE(w->SendPeriod, period);
    QVERIFY(w->SendTime->isActive());
    QCOMPARE(w->SendLine, 1);   // the first line went out at once, whatever the unit
    w->SendTxt->click();        // stopped before a fast timer can send more
    QVERIFY(!w->SendTime->isActive());
    QCOMPARE(deviceGot(3), QByteArray("a\r\n"));
}

void TestSendTool::aLineGoesOutOnlyEveryPeriodTicks()
{
    openDevice();
    start(QStringLiteral("a\nb"), Minutes, QStringLiteral("3"));
    QCOMPARE(deviceGot(3), QByteArray("a\r\n"));
    tick();
    tick();
    QCOMPARE(w->SendLine, 1);   // two ticks of three: the second line still waits
    tick();
    QCOMPARE(deviceGot(6), QByteArray("a\r\nb\r\n"));
    QCOMPARE(w->SendTxt->text(), kStart);
}

void TestSendTool::cyclicSendingCountsPassesUntilStopped()
{
    openDevice();
    w->RecyFlag->setChecked(true);
    start(QStringLiteral("a\nb\nc"));
    tick();
    QVERIFY(w->CSend->isHidden());
    tick();   // end of the first pass
    QVERIFY(!w->CSend->isHidden());
    QCOMPARE(w->CSend->text(), QStringLiteral("循环发送次数：1"));
    QVERIFY(w->SendTime->isActive());
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(w->CSend->text(), QStringLiteral("循环发送次数：2"));
    tick();
    QCOMPARE(deviceGot(21), QByteArray("a\r\nb\r\nc\r\na\r\nb\r\nc\r\na\r\n"));

    w->SendTxt->click();
    QCOMPARE(w->SendTxt->text(), kStart);
    QVERIFY(w->CSend->isHidden());
    QVERIFY(!w->SendTime->isActive());

    start(QStringLiteral("a\nb\nc"));   // a new start counts from the first line and pass 0
    QCOMPARE(w->SendCycles, 0);
    QCOMPARE(deviceGot(24), QByteArray("a\r\nb\r\nc\r\na\r\nb\r\nc\r\na\r\na\r\n"));
}

void TestSendTool::clearingRecyFlagEndsAtTheEndOfThePass()
{
    openDevice();
    w->RecyFlag->setChecked(true);
    start(QStringLiteral("a\nb"));
    tick();
    QCOMPARE(w->CSend->text(), QStringLiteral("循环发送次数：1"));
    w->RecyFlag->setChecked(false);
    tick();
    QCOMPARE(w->SendTxt->text(), kStop);
    tick();
    QCOMPARE(w->SendTxt->text(), kStart);
    QVERIFY(!w->SendTime->isActive());
    QVERIFY(!w->CSend->isHidden());   // the count stays on show until the next stop
    QCOMPARE(w->CSend->text(), QStringLiteral("循环发送次数：1"));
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
    QCOMPARE(w->SendTxt->text(), kStart);
    QVERIFY(!w->SendTime->isActive());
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
    QCOMPARE(w->SendTxt->text(), kStart);
    QVERIFY(!w->SendTime->isActive());
    box->close();

    start(QStringLiteral("\n"));   // one empty row before the empty last one: one empty line
    QCOMPARE(w->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(2), QByteArray("\r\n"));
}

void TestSendTool::wrappedRowsAreLinesOfTheirOwn()
{
    openDevice();
    const QString words = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    w->SendT->setFixedWidth(w->SendT->fontMetrics().horizontalAdvance(QStringLiteral("three four ")) + 40);
    w->RecyFlag->setChecked(false);
    start(words + QStringLiteral("\nlast"));
    for (int ticks = 0; w->SendTxt->text() == kStop && ticks < 100; ++ticks)
        tick();
    QCOMPARE(w->SendTxt->text(), kStart);

    const QByteArray sent = deviceGot(words.size() + 4);
    QVERIFY(sent.endsWith("\r\nlast\r\n"));
    QList<QByteArray> rows = sent.split('\n');
    rows.removeLast();   // after the last LF
    for (QByteArray &row : rows)
        row.chop(1);     // the CR before each LF
    QVERIFY2(rows.size() > 3, sent.constData());   // the long paragraph took several rows
    QCOMPARE(rows.last(), QByteArray("last"));
    rows.removeLast();
    QCOMPARE(rows.join(), words.toLocal8Bit());   // in order, nothing lost or doubled
    const int room = w->SendT->viewport()->width();
    for (const QByteArray &row : rows)
        QVERIFY(w->SendT->fontMetrics().horizontalAdvance(QString::fromLocal8Bit(row).trimmed()) <= room);
}

void TestSendTool::shiftEnterBreakStartsARowOfItsOwn()
{
    openDevice();
    start(QStringLiteral("ab") + QChar(QChar::LineSeparator) + QStringLiteral("cd"));
    tick();
    QCOMPARE(w->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(8), QByteArray("ab\r\ncd\r\n"));
}

void TestSendTool::editsWhileSendingTakeEffectAtOnce()
{
    openDevice();
    start(QStringLiteral("a\nb\nc"));
    QCOMPARE(deviceGot(3), QByteArray("a\r\n"));
    w->SendT->setPlainText(QStringLiteral("x\ny\nz"));
    tick();
    QCOMPARE(deviceGot(6), QByteArray("a\r\ny\r\n"));
    w->SendT->setPlainText(QStringLiteral("p"));   // line 2 no longer exists: an empty line
    tick();
    QCOMPARE(w->SendTxt->text(), kStart);
    QCOMPARE(deviceGot(8), QByteArray("a\r\ny\r\n\r\n"));
}

void TestSendTool::closedPortDropsLinesButPassesGoOn()
{
    w->RecyFlag->setChecked(true);
    start(QStringLiteral("lost\nagain"));   // no mode started: the serial port is closed
    for (int i = 0; i < 3; ++i)
        tick();
    QCOMPARE(w->CSend->text(), QStringLiteral("循环发送次数：2"));
    QCOMPARE(w->SendTxt->text(), kStop);

    openDevice();
    w->SendT->setPlainText(QStringLiteral("kept"));
    tick();
    QCOMPARE(deviceGot(6), QByteArray("kept\r\n"));   // the first thing that ever arrived
}

void TestSendTool::chineseTextGoesOutInTheLocalEncoding()
{
    openDevice();
    const QString text = QStringLiteral("你好，设备 ok");
    start(text);
    const QByteArray expected = text.toLocal8Bit() + "\r\n";
    QCOMPARE(deviceGot(expected.size()), expected);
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
    NetPort *port = mode == QLatin1String("RadioButton2") ? w->ApdWinsockPort1 : w->TelnetPort;
    w->findChild<QRadioButton *>(mode)->click();
    port->setRole(NetPort::Role::Client);
    port->setAddress(QStringLiteral("127.0.0.1"));
    port->setPort(QString::number(far.serverPort()));
    QSignalSpy up(port, &NetPort::connected);
    QVERIFY(port->open());
    QTRY_COMPARE_WITH_TIMEOUT(up.size(), 1, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(far.hasPendingConnections(), 5000);
    QTcpSocket *peer = far.nextPendingConnection();

    start(QStringLiteral("hello"));
    QByteArray got;
    QTRY_VERIFY_WITH_TIMEOUT((got += peer->readAll()).contains("hello\r\n"), 5000);
    QVERIFY(m_device->received().isEmpty());
}

QTEST_MAIN(TestSendTool)
#include "tst_sendtool.moc"
