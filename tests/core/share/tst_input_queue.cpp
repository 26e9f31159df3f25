#include "core/share/input_queue.h"

#include <QTest>

#include <random>
#include <string>
#include <vector>

class TestInputQueue : public QObject {
    Q_OBJECT
private slots:
    // A command stays behind the bytes sent before it and ahead of those after it, however the
    // bytes are taken in shares.
    void commandsKeepTheirPlaceAmongTheBytes()
    {
        share::InputQueue queue;
        queue.addBytes("abcdef");
        queue.addCommand({share::InputQueue::Command::Kind::Break, {}});
        queue.addBytes("gh");
        queue.addBytes("ij");
        queue.addCommand({share::InputQueue::Command::Kind::LineControl, "\x01x"});
        QCOMPARE(queue.bytes(), std::size_t(10));
        QVERIFY(!queue.nextCommand());
        QVERIFY(!queue.takeCommand());
        QCOMPARE(queue.takeBytes(4), std::string("abcd"));
        QCOMPARE(queue.takeBytes(4), std::string("ef"));   // a share ends where a command stands
        QCOMPARE(queue.takeBytes(4), std::string());
        QVERIFY(queue.nextCommand() && queue.nextCommand()->kind == share::InputQueue::Command::Kind::Break);
        QVERIFY(queue.takeCommand());
        QCOMPARE(queue.takeBytes(100), std::string("ghij"));
        const auto control = queue.takeCommand();
        QVERIFY(control && control->payload == "\x01x");
        QVERIFY(queue.empty());
        QCOMPARE(queue.bytes(), std::size_t(0));
    }

    // A client that never stops: bytes added and taken in random sizes come out exactly as they
    // went in.
    void endlessStreamComesOutWhole()
    {
        std::mt19937 random(7);
        share::InputQueue queue;
        std::string in, out;
        for (int round = 0; round < 20000; ++round) {
            std::string piece(random() % 300, '\0');
            for (char &c : piece)
                c = char(random());
            in += piece;
            queue.addBytes(piece);
            out += queue.takeBytes(random() % 300);
            QVERIFY(queue.bytes() == in.size() - out.size());
        }
        while (!queue.empty())
            out += queue.takeBytes(256);
        QVERIFY(out == in);
    }
};

QTEST_APPLESS_MAIN(TestInputQueue)
#include "tst_input_queue.moc"
