#include "core/share/session_table.h"

#include <QList>
#include <QTest>

#include <deque>
#include <utility>

namespace {
struct Session {
    int id = 0;
    int slot = -1;
};
using Table = share::SessionTable<Session *>;
using Moves = QList<std::pair<int, int>>;   // (session id, its new slot), in the order told

QList<int> ids(const Table &table)
{
    QList<int> out;
    for (std::size_t i = 0; i < table.count(); ++i)
        out.push_back(table.at(i)->id);
    return out;
}
} // namespace

class TestSessionTable : public QObject {
    Q_OBJECT
private slots:
    void admitsInOrder();
    void removingClosesTheGapAndRenumbers_data();
    void removingClosesTheGapAndRenumbers();
};

void TestSessionTable::admitsInOrder()
{
    std::deque<Session> sessions;
    Table table;
    QList<int> given;   // the slot each admission returned
    for (int id = 1; id <= 100; ++id) {
        sessions.push_back({id});
        given.push_back(int(table.admit(&sessions.back())));
    }
    QCOMPARE(table.count(), std::size_t(100));
    QCOMPARE(given.first(), 0);
    QCOMPARE(given.at(1), 1);
    QCOMPARE(given.last(), 99);
    QCOMPARE(table.at(0)->id, 1);
    QCOMPARE(table.at(99)->id, 100);
}

void TestSessionTable::removingClosesTheGapAndRenumbers_data()
{
    QTest::addColumn<int>("admitted");   // sessions 1, 2, ... in slots 0, 1, ...
    QTest::addColumn<int>("slot");       // the slot removed
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<Moves>("moves");
    QTest::newRow("middle") << 3 << 1 << QList<int>{1, 3} << Moves{{3, 1}};
    QTest::newRow("first") << 4 << 0 << QList<int>{2, 3, 4} << Moves{{2, 0}, {3, 1}, {4, 2}};
    QTest::newRow("last: nothing moves") << 3 << 2 << QList<int>{1, 2} << Moves{};
    QTest::newRow("the only one") << 1 << 0 << QList<int>{} << Moves{};
    QTest::newRow("at the count: nothing happens") << 3 << 3 << QList<int>{1, 2, 3} << Moves{};
    QTest::newRow("past the end: nothing happens") << 3 << 5 << QList<int>{1, 2, 3} << Moves{};
}

void TestSessionTable::removingClosesTheGapAndRenumbers()
{
    QFETCH(int, admitted);
    QFETCH(int, slot);
    QFETCH(QList<int>, left);
    QFETCH(Moves, moves);
    std::deque<Session> sessions;
    Table table;
    for (int id = 1; id <= admitted; ++id) {
        sessions.push_back({id});
        sessions.back().slot = int(table.admit(&sessions.back()));
    }
    Moves told;
    table.remove(std::size_t(slot), [&](Session *s, std::size_t newSlot) {
        told.push_back({s->id, int(newSlot)});
        s->slot = int(newSlot);
    });
    QCOMPARE(ids(table), left);
    QCOMPARE(told, moves);
    for (const auto &[id, newSlot] : moves)
        QCOMPARE(sessions[std::size_t(id - 1)].slot, newSlot);
}

QTEST_APPLESS_MAIN(TestSessionTable)
#include "tst_session_table.moc"
