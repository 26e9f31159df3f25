#include "core/share/session_table.h"

#include <QTest>
#include <vector>

namespace {
struct Session {
    int id = 0;
    std::size_t slot = 0;
};
using Table = share::SessionTable<Session *>;

std::vector<int> ids(const Table &table)
{
    std::vector<int> out;
    for (std::size_t i = 0; i < table.count(); ++i)
        out.push_back(table.at(i)->id);
    return out;
}
} // namespace

class TestSessionTable : public QObject {
    Q_OBJECT
private slots:
    void removingClosesTheGapAndRenumbers()
    {
        Session a{1}, b{2}, c{3};
        Table table;
        for (Session *s : {&a, &b, &c})
            s->slot = table.admit(s);
        const auto renumber = [](Session *s, std::size_t slot) { s->slot = slot; };
        table.remove(1, renumber);
        QCOMPARE(ids(table), (std::vector<int>{1, 3}));
        QCOMPARE(c.slot, std::size_t(1));
        QCOMPARE(a.slot, std::size_t(0));
        table.remove(1, renumber);   // the last one: nothing moves
        QCOMPARE(ids(table), (std::vector<int>{1}));
        table.remove(5, renumber);   // past the end: nothing happens
        QCOMPARE(table.count(), std::size_t(1));
    }
    void holdsAtMostOneHundred()
    {
        std::vector<Session> sessions(Table::kSlots);
        Table table;
        for (Session &s : sessions) {
            QVERIFY(!table.full());
            table.admit(&s);
        }
        QVERIFY(table.full());
        QCOMPARE(table.count(), Table::kSlots);
    }
    void abandonForgetsWithoutTouching()
    {
        Session a{1};
        Table table;
        table.admit(&a);
        table.abandon();
        QCOMPARE(table.count(), std::size_t(0));
        bool moved = false;
        table.remove(0, [&](Session *, std::size_t) { moved = true; });
        QVERIFY(!moved);
    }
};

QTEST_APPLESS_MAIN(TestSessionTable)
#include "tst_session_table.moc"
