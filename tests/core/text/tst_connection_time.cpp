/*
 * Checks that text::connectionTime turns a 32-bit count of milliseconds into hours, minutes and
 * whole seconds, with hours that run on past 24 instead of wrapping into days.
 */
#include "core/text/connection_time.h"

#include <QTest>

class TestConnectionTime : public QObject {
    Q_OBJECT
private slots:
    void shown_data()
    {
        QTest::addColumn<quint32>("elapsedMs");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing yet") << 0u << QStringLiteral("00:00:00");
        QTest::newRow("part of a second is dropped") << 999u << QStringLiteral("00:00:00");
        QTest::newRow("one of each") << 3661000u << QStringLiteral("01:01:01");
        QTest::newRow("past a day") << 90000000u << QStringLiteral("25:00:00");
        QTest::newRow("a hundred hours") << 360000000u << QStringLiteral("100:00:00");
        // 4294967295 ms is 4294967 whole seconds: 1193 hours take 4294800 of them, and the 167
        // left are 2 minutes 47 seconds.
        QTest::newRow("the longest") << 0xFFFFFFFFu << QStringLiteral("1193:02:47");
    }
    void shown()
    {
        QFETCH(quint32, elapsedMs);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(text::connectionTime(elapsedMs)), shown);
    }
};

QTEST_APPLESS_MAIN(TestConnectionTime)
#include "tst_connection_time.moc"
