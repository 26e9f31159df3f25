#include "core/text/capture_name.h"

#include <QTest>

class TestCaptureName : public QObject {
    Q_OBJECT
private slots:
    void names_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("name");
        QTest::newRow("year-month-day, 24 hours") << "2009-1-5" << "9:05:07" << "Record(2009-1-5 9_05_07).txt";
        QTest::newRow("slashes in the date") << "1/5/09" << "9:05:07 AM" << "Record(1-5-09 9_05_07 AM).txt";
        QTest::newRow("designator in front") << "2009/1/5" << "PM 9:05:07" << "Record(2009-1-5 PM 9_05_07).txt";
        QTest::newRow("dots") << "05.01.09" << "21.05.07" << "Record(05.01.09 21_05_07).txt";
        QTest::newRow("Chinese designator") << "2009/1/5" << "下午9:05:07" << "Record(2009-1-5 下午9_05_07).txt";
    }
    void names()
    {
        QFETCH(QString, date);
        QFETCH(QString, time);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(text::captureFileName(date.toStdString(), time.toStdString())), name);
    }
};

QTEST_APPLESS_MAIN(TestCaptureName)
#include "tst_capture_name.moc"
