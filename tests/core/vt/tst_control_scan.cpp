// The parser's scan for the next control byte, which looks at 16 bytes at a time and at the
// last few one by one: every length around those steps, with the control at every place.
#include <QTest>

#include <vector>

#include "core/vt/control_scan.h"

class TestControlScan : public QObject {
    Q_OBJECT
private slots:
    void findsTheFirstControl_data();
    void findsTheFirstControl();
};

void TestControlScan::findsTheFirstControl_data()
{
    QTest::addColumn<int>("text");
    QTest::addColumn<int>("control");
    // Bytes at the edges of "below 0x20", compared unsigned: 0x80 and up are printable.
    QTest::newRow("NUL in spaces") << 0x20 << 0x00;
    QTest::newRow("0x1F in letters") << int('a') << 0x1F;
    QTest::newRow("ESC in DEL") << 0x7F << 0x1B;
    QTest::newRow("LF in 0x80") << 0x80 << 0x0A;
    QTest::newRow("CR in 0xFF") << 0xFF << 0x0D;
}

void TestControlScan::findsTheFirstControl()
{
    QFETCH(int, text);
    QFETCH(int, control);
    for (int length = 0; length <= 50; ++length) {
        // A control just past the end must not be found.
        std::vector<std::uint8_t> bytes(std::size_t(length) + 1, std::uint8_t(text));
        bytes.back() = std::uint8_t(control);
        const std::uint8_t* const begin = bytes.data();
        const std::uint8_t* const end = begin + length;
        QCOMPARE(vt::findControl(begin, end) - begin, std::ptrdiff_t(length));
        for (int at = 0; at < length; ++at) {
            bytes[std::size_t(at)] = std::uint8_t(control);
            if (at + 1 < length)
                bytes[std::size_t(at) + 1] = std::uint8_t(control);   // the first of two is found
            QCOMPARE(vt::findControl(begin, end) - begin, std::ptrdiff_t(at));
            bytes[std::size_t(at)] = std::uint8_t(text);
            if (at + 1 < length)
                bytes[std::size_t(at) + 1] = std::uint8_t(text);
        }
    }
}

QTEST_APPLESS_MAIN(TestControlScan)
#include "tst_control_scan.moc"
