// The client's reading of the share port's answer: the reads that come before the marker (as the
// connection reports them), the text kept, and the session port taken from it.
#include "core/share/handoff_reply.h"

#include <QTest>

#include <string>
#include <string_view>

class TestHandoffReply : public QObject {
    Q_OBJECT
private slots:
    void readsBeforeTheMarker_data()
    {
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<int>("markerBytes");  // of the marker, in the read that completed it
        QTest::addColumn<bool>("accepted");    // every read may be a hand-off
        QTest::addColumn<QByteArray>("text");  // after the marker
        QTest::addColumn<int>("port");         // -1: none

        QTest::newRow("the port alone") << QByteArrayList{"10001"} << 8 << true << QByteArray("10001") << 10001;
        QTest::newRow("the port in two reads") << QByteArrayList{"100", "01"} << 8 << true << QByteArray("10001") << 10001;
        QTest::newRow("blanks and line ends around it")
            << QByteArrayList{" \t10001\r\n"} << 8 << true << QByteArray(" \t10001\r\n") << 10001;
        QTest::newRow("nothing before the marker") << QByteArrayList{} << 8 << true << QByteArray() << -1;
        QTest::newRow("the marker's first letters in the read before its last")
            << QByteArrayList{"10001Quo"} << 5 << true << QByteArray("10001") << 10001;
        QTest::newRow("the marker's first letters alone in a read, any case")
            << QByteArrayList{"7001 ", "qUORVEN"} << 1 << true << QByteArray("7001 ") << 7001;
        QTest::newRow("a marker letter right before the marker, in its read, is kept")
            << QByteArrayList{"10001q"} << 8 << true << QByteArray("10001q") << -1;
        QTest::newRow("marker letters before the port are kept")
            << QByteArrayList{"quo 10001"} << 8 << true << QByteArray("quo 10001") << -1;
        QTest::newRow("port 0") << QByteArrayList{"0"} << 8 << true << QByteArray("0") << -1;
        QTest::newRow("past 65535") << QByteArrayList{"65536"} << 8 << true << QByteArray("65536") << -1;
        QTest::newRow("the highest port") << QByteArrayList{"65535"} << 8 << true << QByteArray("65535") << 65535;
        QTest::newRow("two numbers") << QByteArrayList{"1 2"} << 8 << true << QByteArray("1 2") << -1;
        QTest::newRow("a login prompt") << QByteArrayList{"login: "} << 8 << false << QByteArray() << -1;
        QTest::newRow("a telnet host's banner after a good start")
            << QByteArrayList{"10001", "Welcome"} << 8 << false << QByteArray("10001") << 10001;
        QTest::newRow("a byte above 0x7F") << QByteArrayList{"1000\xc1"} << 8 << false << QByteArray() << -1;
        QTest::newRow("a text of the limit's size and the marker's first letters")
            << QByteArrayList{QByteArray(59, ' ') + "10001", "quorven"} << 1 << true
            << QByteArray(59, ' ') + "10001" << 10001;
        QTest::newRow("chatter past the limit keeps its end")
            << QByteArrayList{QByteArray(100, ' '), "10001"} << 8 << true << QByteArray(59, ' ') + "10001" << 10001;
    }

    void readsBeforeTheMarker()
    {
        QFETCH(QByteArrayList, reads);
        QFETCH(int, markerBytes);
        QFETCH(bool, accepted);
        QFETCH(QByteArray, text);
        QFETCH(int, port);
        share::HandoffReply reply;
        bool allTaken = true;
        for (const QByteArray &read : reads)
            allTaken = reply.take(std::string_view(read.constData(), std::size_t(read.size()))) && allTaken;
        QCOMPARE(allTaken, accepted);
        reply.markerArrived(std::size_t(markerBytes));
        QCOMPARE(QByteArray::fromStdString(reply.text()), text);
        QCOMPARE(reply.port() ? int(*reply.port()) : -1, port);
    }

    // What is collected stays within the limit, however long the chatter.
    void textStaysWithinItsLimit()
    {
        share::HandoffReply reply;
        for (int i = 0; i < 1000; ++i)
            QVERIFY(reply.take("12 \r\n"));
        QVERIFY(reply.text().size() < 2 * share::HandoffReply::kTextLimit);
        reply.markerArrived(8);
        QCOMPARE(reply.text().size(), share::HandoffReply::kTextLimit);
        reply.clear();
        QVERIFY(reply.text().empty());
    }

    void wholeAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("port");
        QTest::newRow("as a server sends it") << QByteArray("10001Quorvent") << 10001;
        QTest::newRow("any case, blanks") << QByteArray(" 10002\r\nQUORVENT") << 10002;
        QTest::newRow("the first marker counts") << QByteArray("3quorvent4quorvent") << 3;
        QTest::newRow("no marker") << QByteArray("10001") << -1;
        QTest::newRow("the marker cut short") << QByteArray("10001Quorven") << -1;
        QTest::newRow("no port") << QByteArray("Quorvent") << -1;
    }

    void wholeAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, port);
        const auto found = share::sessionPortOf(std::string_view(answer.constData(), std::size_t(answer.size())));
        QCOMPARE(found ? int(*found) : -1, port);
    }
};

QTEST_APPLESS_MAIN(TestHandoffReply)
#include "tst_handoff_reply.moc"
