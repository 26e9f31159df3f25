/*
 * Checks a matcher that is fed a stream one byte at a time and reports the byte that completes a
 * watched text. The rows give the indexes at which it should report, covering false starts,
 * repeats, letter case and bytes above 0x7F. The match so far lives in the watch between calls,
 * which the last test uses to show what reset() clears.
 */
#include "core/text/text_watch.h"

#include <QTest>

// Where in `stream` the watch reports the text: the index of each completing byte.
static QList<int> completions(text::TextWatch &watch, const QByteArray &stream)
{
    // Indexes count from the start of this stream, although a match may have begun in an earlier
    // one given to the same watch.
    QList<int> found;
    for (int i = 0; i < stream.size(); ++i) {
        if (watch.step(stream[i]))
            found << i;
    }
    return found;
}

class TestTextWatch : public QObject {
    Q_OBJECT
private slots:
    void findsTheText_data()
    {
        QTest::addColumn<QByteArray>("watched");
        QTest::addColumn<bool>("ignoreCase");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<int>>("found");
        QTest::newRow("alone") << QByteArray("Quor") << false << QByteArray("Quor") << QList<int>{3};
        QTest::newRow("after a false start") << QByteArray("aab") << false << QByteArray("aaab") << QList<int>{3};
        // The 'a' at index 3 breaks "aba" but is itself a new beginning, so the match runs from 3
        // to 6.
        QTest::newRow("prefix repeats inside") << QByteArray("abab") << false << QByteArray("abaabab")
                                               << QList<int>{6};
        QTest::newRow("twice in a row") << QByteArray("ab") << false << QByteArray("abab") << QList<int>{1, 3};
        // A find uses up its bytes: the 'a' at index 1 cannot also begin the next match, and the
        // one at 2 is left half of a pair.
        QTest::newRow("overlaps are not reported") << QByteArray("aa") << false << QByteArray("aaa")
                                                   << QList<int>{1};
        QTest::newRow("case kept") << QByteArray("Quor") << false << QByteArray("quorQUOR") << QList<int>{};
        QTest::newRow("case ignored") << QByteArray("Quor") << true << QByteArray("quorQUOR") << QList<int>{3, 7};
        // C4 and E4 differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would
        // wrongly match them.
        QTest::newRow("only ASCII letters fold") << QByteArray("\xc4") << true << QByteArray("\xe4") << QList<int>{};
        QTest::newRow("bytes above 0x7f") << QByteArray("\xff\xfe") << false << QByteArray("\xff\xff\xfe")
                                          << QList<int>{2};
        QTest::newRow("empty text is never found") << QByteArray() << false << QByteArray("abc") << QList<int>{};
    }
    void findsTheText()
    {
        QFETCH(QByteArray, watched);
        QFETCH(bool, ignoreCase);
        QFETCH(QByteArray, stream);
        QFETCH(QList<int>, found);
        text::TextWatch watch(std::string_view(watched.data(), std::size_t(watched.size())), ignoreCase);
        QCOMPARE(completions(watch, stream), found);
    }

    void resetForgetsAPartialMatch()
    {
        text::TextWatch watch("Quor", false);
        QVERIFY(completions(watch, "Qu").isEmpty());
        watch.reset();
        // Had "Qu" been kept, these two bytes would complete the text and be reported at index 1.
        QVERIFY(completions(watch, "or").isEmpty());
        QCOMPARE(completions(watch, "Quor"), QList<int>{3});
    }
};

QTEST_APPLESS_MAIN(TestTextWatch)
#include "tst_text_watch.moc"
