// A late viewer's repaint: fed into a fresh emulator it gives the same screen and state, and the
// live stream goes on from it as it goes on from the original.
#include <QTest>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vt/emulator.h"
#include "core/vt/repaint.h"
#include "../../support/screen_difference.h"

namespace {

// What the host sends after the viewer joined: text, wraps and scrolls, a pen change, a
// line-drawing character, cursor addressing (relative in origin mode), and the cursor the host
// saved brought back.
constexpr std::string_view kFurther =
    "more text\r\nnext line\x1b[1;33m bold yellow\x1b[0m\x0eqx\x0f plain\x1b[Hhome\x1b[99Bdown\n\n\n"
    "scrolled\x1b[4;2Hat 4,2 0123456789012345678901234567890123456789012345678901234567890123456789"
    "0123456789\x1b[7m reversed\x1b" "8restored\x0eq";

void feed(vt::Emulator& emulator, const QByteArray& bytes)
{
    emulator.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Joins a viewer to `live`: a fresh emulator fed the repaint.
void join(const vt::Emulator& live, vt::Emulator& viewer)
{
    const std::string repaint = vt::repaintOf(live);
    viewer.feed(std::string_view(repaint));
}

QByteArray repeated(const char* text, int times)
{
    QByteArray out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

} // namespace

class TestVtRepaint : public QObject {
    Q_OBJECT
private slots:
    void sameScreenAndSeam_data();
    void sameScreenAndSeam();
    void joinAnywhereInTheStream();
    void viewerKeepsItsOwnDefaultColours();
};

void TestVtRepaint::sameScreenAndSeam_data()
{
    QTest::addColumn<QByteArray>("host");
    QByteArray forty;
    for (int i = 1; i <= 40; ++i)
        forty += QByteArray("line ") + QByteArray::number(i) + " of forty\r\n";
    forty += "$ ";

    QTest::newRow("fresh screen") << QByteArray();
    QTest::newRow("plain lines and a prompt")
        << QByteArray("Welcome to ttyS0\r\n\r\nlogin: root\r\nPassword:\r\nroot@box:~# ");
    QTest::newRow("40 lines scrolled") << forty;
    QTest::newRow("renditions mixed")
        << QByteArray("\x1b[1mbold\x1b[0m \x1b[4munder\x1b[24m \x1b[5mblink\x1b[25m \x1b[7mreverse\x1b[27m\r\n"
                      "\x1b[31;42mred on green\x1b[39m default on green\x1b[49m back\r\n"
                      "\x1b[1;4;7;34;47mall at once\x1b[22m still underlined");
    QTest::newRow("blanks between words")
        << QByteArray("\x1b[7ma\x1b[0m  b\x1b[7m   c  \x1b[0m\x1b[60Cfar\r\n\x1b[40Cmiddle\x1b[44m");
    QTest::newRow("scroll region, cursor inside")
        << QByteArray("above\x1b[25;1Hbelow\x1b[5;20r\x1b[20;1Hone\ntwo\nthree\x1b[12;7H");
    QTest::newRow("origin mode")
        << QByteArray("\x1b[3;12r\x1b[?6h\x1b[2;5Hrelative\x1b[10;1Hlast row of the region\x1b[31m");
    QTest::newRow("origin mode, cursor restored below the region")
        << QByteArray("\x1b[?6h\x1b[20;7Hx\x1b" "7" "\x1b[3;12r\x1b" "8");
    QTest::newRow("origin mode, cursor restored below the region with a wrap pending")
        << QByteArray("\x1b[?6h\x1b[20;79H\x1b[1mxy\x1b" "7" "\x1b[0m\x1b[3;12r\x1b" "8");
    QTest::newRow("autowrap off") << "\x1b[?7l" + repeated("w", 90) + "\r\nshort";
    QTest::newRow("insert mode") << QByteArray("abcdef\x1b[1;3H\x1b[4hXY");
    QTest::newRow("line drawing, G1 left shifted in")
        << QByteArray("\x1b)0\x0elqqk\r\nx  x\r\nmqqj");
    QTest::newRow("line drawing through G0, then ASCII")
        << QByteArray("\x1b(0lqk\x1b(B ok \x1b)0\x0eaq\x0f back in ASCII");
    QTest::newRow("UK and alternate sets designated")
        << QByteArray("\x1b(A#\x1b)2\x0eqa\x0f#\x1b(1\x0e");
    QTest::newRow("wrap pending at column 80") << "\x1b[3;1H" + repeated("0123456789", 8);
    QTest::newRow("wrap pending on the last row after a bold graphics cell")
        << QByteArray("\x1b[25;79H\x1b[1m\x1b)0\x0eqk\x1b[0;32m\x0f");
    QTest::newRow("last column, no wrap pending") << QByteArray("\x1b[10;75Habcdef\x1b[K");
    QTest::newRow("erase with a coloured background")
        << QByteArray("\x1b[10;1H\x1b[43m\x1b[2Kyellow line\x1b[0m\x1b[15;5H\x1b[45m\x1b[J\x1b[0m");
    QTest::newRow("tabs") << "a\tb\tc\r\n\tindented\t\tx\r\n" + repeated("\t", 11) + "end";
    QTest::newRow("bytes 0x7F and up") << QByteArray("caf\xe9 \x80\x9f \xa3\xff \x7f");
    QTest::newRow("screen alignment") << QByteArray("\x1b#8\x1b[12;40H");
    QTest::newRow("after a reset") << QByteArray("junk\x1b[5;10r\x1b[?6h\x1b" "cclean");
    QTest::newRow("cursor saved with a pen and sets, then moved")
        << QByteArray("\x1b[5;30H\x1b[1;35m\x1b(0\x1b)A\x0e\x1b" "7\x1b[0m\x1b(B\x0f\x1b[20;1Hlater");
    QTest::newRow("cursor saved in origin mode with a wrap pending, then origin off")
        << QByteArray("\x1b[?6h\x1b[17;79Hxy\x1b" "7\x1b[?6l\x1b[2;3r\x1b[9;9Hlater");
    QTest::newRow("G0 designated, cursor saved in ASCII")
        << QByteArray("\x1b" "7\x1b(0\x1b[3;3Hlqk");
    QTest::newRow("VT52 mode, a cursor address begun") << QByteArray("\x1b[?2l\x1bY%(text\x1bY%");
}

void TestVtRepaint::sameScreenAndSeam()
{
    QFETCH(QByteArray, host);
    vt::Emulator live;
    feed(live, host);
    vt::Emulator viewer;
    join(live, viewer);
    QString diff = screenDifference(live, viewer);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));

    live.feed(kFurther);
    viewer.feed(kFurther);
    diff = screenDifference(live, viewer);
    QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("after further bytes: ") + diff));
}

// A viewer joins between any two bytes of a session: inside an escape sequence, a control
// string or a sequence with a control inside it too, and between DECSC and DECRC.
void TestVtRepaint::joinAnywhereInTheStream()
{
    const std::vector<QByteArray> pieces = {
        "login: root\r\n", "\x1b[1;32m", "root@box", "\x1b[0m", ":~# ls\r\n", "\x1b[5;20r", "\x1b[?6h",
        "\x1b[3;70H", "wrapping past the right margin\r\n", "\x1b)0", "\x0elqqk\x0f |", "\x1b[4h", "ins",
        "\x1b[4l", "\x1b[?7l", repeated("n", 85), "\x1b[?7h", "\x1b[44m", "\x1b[K", "\x1b[0m",
        repeated("row\r\n", 18), "\x1b[?6l", "\x1b[r", "\x1b[25;75H", "the last row\t\xe9\xa3\r\n",
        "\x1b]0;root@box: ~\x07", "\x1b" "7", "\x1b[10;10H", "\x1b[7m", "there", "\x1bP1$r0m\x1b\\",
        "\x1b[1\r2;4\nH", "\x1b" "8", "back", "\x1b[?6h\x1b[3;9r\x1b[2;2Hin region\x1b" "7",
        "\x1b[?6l\x1b[1;1Htop\x1b" "8", "again",
    };
    QByteArray stream;
    std::vector<qsizetype> ends;   // of each piece: later pieces may overwrite what differed
    for (const QByteArray& piece : pieces) {
        stream += piece;
        ends.push_back(stream.size());
    }

    for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
        vt::Emulator live;
        feed(live, stream.first(cut));
        vt::Emulator viewer;
        join(live, viewer);
        const auto next = std::upper_bound(ends.begin(), ends.end(), cut);
        qsizetype fed = cut;
        for (const qsizetype until : {next == ends.end() ? stream.size() : *next, stream.size()}) {
            feed(live, stream.sliced(fed, until - fed));
            feed(viewer, stream.sliced(fed, until - fed));
            fed = until;
            const QString diff = screenDifference(live, viewer);
            QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("joined at byte %1, at byte %2: ").arg(cut).arg(until) + diff));
        }
    }
}

// Our default colours (the operator's choice) are not the viewer's: cells in them take the
// viewer's defaults, even where they equal a palette colour. The blanks in them are left to
// the viewer's erase rather than painted one by one.
void TestVtRepaint::viewerKeepsItsOwnDefaultColours()
{
    vt::Emulator live;
    live.setTextColour(vt::Emulator::kTextPalette[2]);
    live.setBackgroundColour(vt::Emulator::kBackgroundPalette[4]);
    live.clearAll();   // as the terminal view does, so that the screen is in the new colours
    live.feed("plain\r\n\x1b[31mred\x1b[43m on yellow\x1b[0m back to default\x1b[7m reversed");
    vt::Emulator viewer;
    const std::string repaint = vt::repaintOf(live);
    viewer.feed(repaint);
    QString diff = screenDifference(live, viewer);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
    QVERIFY2(repaint.size() < 200, qPrintable(QString::number(repaint.size())));

    live.feed(kFurther);
    viewer.feed(kFurther);
    diff = screenDifference(live, viewer);
    QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("after further bytes: ") + diff));
}

QTEST_APPLESS_MAIN(TestVtRepaint)
#include "tst_repaint.moc"
