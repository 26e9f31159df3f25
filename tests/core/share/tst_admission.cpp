#include "core/share/admission.h"
#include "core/share/refusal_summary.h"
#include "core/share/unused_handoffs.h"

#include <QTest>
#include <vector>

Q_DECLARE_METATYPE(std::vector<std::uint16_t>)

class TestAdmission : public QObject {
    Q_OBJECT
private slots:
    // A flood of refusals from many addresses: ten told on their own, the rest in one count
    // once the minute is over; then the next minute starts afresh.
    void refusalsUnderAFloodAreCounted()
    {
        share::RefusalSummary refusals;
        int told = 0;
        for (int i = 0; i < 500; ++i)
            told += refusals.refused(i * 10, "127.0.1." + std::to_string(i % 50));
        QCOMPARE(told, share::RefusalSummary::kToldOnTheirOwn);
        QVERIFY(!refusals.close(59'999));   // the minute is not over
        const auto counted = refusals.close(60'000);
        QVERIFY(counted);
        QCOMPARE(counted->connections, 490);
        QCOMPARE(counted->addresses, 50);
        QVERIFY(!refusals.close(200'000));   // told once
        QVERIFY(refusals.refused(200'001, "127.0.1.7"));
    }

    // A few refusals are each told, and leave nothing to count.
    void fewRefusalsAreEachTold()
    {
        share::RefusalSummary refusals;
        for (int i = 0; i < share::RefusalSummary::kToldOnTheirOwn; ++i)
            QVERIFY(refusals.refused(i, "10.0.0.1"));
        QVERIFY(!refusals.close(120'000));
        QVERIFY(refusals.refused(120'001, "10.0.0.1"));
    }

    // An address that keeps missing its hand-offs waits 1, 2, 4 ... seconds after each miss, at
    // most a minute; others are not touched by it.
    void unusedHandoffsMakeTheirAddressWaitLongerEachTime()
    {
        share::UnusedHandoffs handoffs;
        std::int64_t now = 0;
        const std::int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000};
        for (const std::int64_t wait : expected) {
            handoffs.missed("10.0.0.9", now);
            QVERIFY(!handoffs.mayHaveOne("10.0.0.9", now + wait - 1));
            QVERIFY(handoffs.mayHaveOne("10.0.0.9", now + wait));
            QVERIFY(handoffs.mayHaveOne("10.0.0.8", now));
            now += wait;
        }
        QCOMPARE(handoffs.misses("10.0.0.9", now), 9);
        QCOMPARE(handoffs.misses("10.0.0.8", now), 0);
    }

    // A used hand-off takes one miss off; ten quiet minutes forget the address; so many
    // addresses are remembered at most, the one quiet longest going first.
    void unusedHandoffsAreForgiven()
    {
        share::UnusedHandoffs handoffs;
        handoffs.missed("a", 0);
        handoffs.missed("a", 1000);
        handoffs.used("a");
        QCOMPARE(handoffs.misses("a", 1000), 1);
        QVERIFY(handoffs.mayHaveOne("a", 3000));   // one miss: a second's wait, not two
        handoffs.used("a");
        QCOMPARE(handoffs.addresses(), std::size_t(0));

        handoffs.missed("b", 0);
        QCOMPARE(handoffs.misses("b", share::UnusedHandoffs::kForgetMs), 0);
        handoffs.missed("b", share::UnusedHandoffs::kForgetMs);   // counts from one again
        QCOMPARE(handoffs.misses("b", share::UnusedHandoffs::kForgetMs), 1);

        for (std::size_t i = 0; i < share::UnusedHandoffs::kMostAddresses; ++i)
            handoffs.missed("10.1." + std::to_string(i), share::UnusedHandoffs::kForgetMs + 1 + std::int64_t(i));
        QCOMPARE(handoffs.addresses(), share::UnusedHandoffs::kMostAddresses);
        QCOMPARE(handoffs.misses("b", share::UnusedHandoffs::kForgetMs + 1), 0);   // the oldest went
        QCOMPARE(handoffs.misses("10.1.0", share::UnusedHandoffs::kForgetMs + 1), 1);
    }

    void randomFirstSessionPortStaysInItsRange_data()
    {
        QTest::addColumn<quint32>("random");
        QTest::addColumn<int>("port");
        QTest::newRow("zero") << 0u << 10000;
        QTest::newRow("largest choice") << 9998u << 19998;
        QTest::newRow("wraps") << 9999u << 10000;
        QTest::newRow("one past a wrap") << 10000u << 10001;
        QTest::newRow("largest random") << 0xFFFFFFFFu << 16834;
    }
    void randomFirstSessionPortStaysInItsRange()
    {
        QFETCH(quint32, random);
        QFETCH(int, port);
        QCOMPARE(share::randomFirstSessionPort(random), port);
    }

    void lowestFreePort_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("count");
        QTest::addColumn<std::vector<std::uint16_t>>("inUse");
        QTest::addColumn<int>("expected");   // -1: none
        QTest::newRow("empty table") << 7000 << 20 << std::vector<std::uint16_t>{} << 7000;
        QTest::newRow("gap reused lowest first") << 7000 << 20 << std::vector<std::uint16_t>{7000, 7002} << 7001;
        QTest::newRow("range used up") << 7000 << 2 << std::vector<std::uint16_t>{7000, 7001} << -1;
        QTest::newRow("old range's ports ignored") << 8000 << 3 << std::vector<std::uint16_t>{7000, 8000} << 8001;
        QTest::newRow("never above 65535") << 65534 << 5 << std::vector<std::uint16_t>{65534, 65535} << -1;
        QTest::newRow("never port 0 or below") << -2 << 5 << std::vector<std::uint16_t>{} << 1;
        QTest::newRow("negative count is huge") << 7000 << -1 << std::vector<std::uint16_t>{7000} << 7001;
        QTest::newRow("zero count") << 7000 << 0 << std::vector<std::uint16_t>{} << -1;
    }
    void lowestFreePort()
    {
        QFETCH(int, first);
        QFETCH(int, count);
        QFETCH(std::vector<std::uint16_t>, inUse);
        QFETCH(int, expected);
        const auto port = share::lowestFreePort(first, count, inUse);
        QCOMPARE(port ? int(*port) : -1, expected);
    }
    void room_data()
    {
        QTest::addColumn<int>("sessions");
        QTest::addColumn<int>("maxSessions");
        QTest::addColumn<bool>("room");
        QTest::newRow("below the limit") << 19 << 20 << true;
        QTest::newRow("at the limit") << 20 << 20 << false;
        QTest::newRow("limit zero") << 0 << 0 << false;
        QTest::newRow("negative limit is huge, table still caps") << 99 << -1 << true;
        QTest::newRow("table full whatever the limit") << 100 << 500 << false;
    }
    void room()
    {
        QFETCH(int, sessions);
        QFETCH(int, maxSessions);
        QFETCH(bool, room);
        QCOMPARE(share::hasRoom(std::size_t(sessions), maxSessions, 100), room);
    }
    void handoffText()
    {
        QCOMPARE(QByteArray::fromStdString(share::handoffMessage(7000)), QByteArray("7000Quorvent"));
        QCOMPARE(QByteArray::fromStdString(share::handoffMessage(1)), QByteArray("1Quorvent"));
    }
};

QTEST_APPLESS_MAIN(TestAdmission)
#include "tst_admission.moc"
