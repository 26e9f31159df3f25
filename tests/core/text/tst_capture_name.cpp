/*
 * Checks that text::captureFileName turns a date and time into a zero-padded file name, with the
 * year first and the seconds last. One table of moments is compared with whole names, and a second
 * test sorts several names as strings and expects them to stay in time order. Both go through
 * nameAt, which turns the result into a QString.
 */
#include "core/text/capture_name.h"

#include <QStringList>
#include <QTest>

#include <algorithm>

namespace {

QString nameAt(int year, int month, int day, int hour, int minute, int second)
{
    return QString::fromStdString(text::captureFileName({year, month, day, hour, minute, second}));
}

} // namespace

class TestCaptureName : public QObject {
    Q_OBJECT
private slots:
    void names_data()
    {
        QTest::addColumn<QList<int>>("moment");   // year, month, day, hour, minute, second
        QTest::addColumn<QString>("name");
        QTest::newRow("evening") << QList<int>{2026, 12, 15, 22, 41, 7} << "Record(2026-12-15 22_41_07).txt";
        QTest::newRow("single digits padded") << QList<int>{2009, 1, 5, 9, 5, 7} << "Record(2009-01-05 09_05_07).txt";
        QTest::newRow("midnight") << QList<int>{2030, 6, 30, 0, 0, 0} << "Record(2030-06-30 00_00_00).txt";
        QTest::newRow("last second of a year") << QList<int>{1999, 12, 31, 23, 59, 59}
                                               << "Record(1999-12-31 23_59_59).txt";
    }
    void names()
    {
        QFETCH(QList<int>, moment);
        QFETCH(QString, name);
        QCOMPARE(nameAt(moment[0], moment[1], moment[2], moment[3], moment[4], moment[5]), name);
    }

    // Listed by name, the files of a folder come out in the order the captures began.
    void namesSortByTime()
    {
        // Neighbours differ where padding matters: unpadded, hour 10 would sort before hour 9, day
        // 12 before day 5 and month 10 before month 2, since '1' comes before '9', '5' and '2'.
        const QStringList inTimeOrder{
            nameAt(2009, 1, 5, 9, 5, 7),    nameAt(2009, 1, 5, 10, 0, 0), nameAt(2009, 1, 12, 8, 0, 0),
            nameAt(2009, 2, 1, 0, 0, 0),    nameAt(2009, 10, 1, 0, 0, 0), nameAt(2010, 1, 1, 0, 0, 0),
        };
        QStringList sorted = inTimeOrder;
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, inTimeOrder);
    }
};

QTEST_APPLESS_MAIN(TestCaptureName)
#include "tst_capture_name.moc"
