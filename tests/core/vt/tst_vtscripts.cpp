// Byte scripts of the emulator, each fed whole and one byte at a time; and host input that
// must never break the emulator.
#include <QDir>
#include <QRandomGenerator>
#include <QTest>

#include "components/TextEncoding.h"
#include "core/vt/emulator.h"
#include "vtscript.h"

class TestVtScripts : public QObject {
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
    void encodedScriptsSplitAnywhere_data();
    void encodedScriptsSplitAnywhere();
    void scrollbackKeepsTheNewestRows();
    void arbitraryInputKeepsCursorOnScreen_data();
    void arbitraryInputKeepsCursorOnScreen();
};

void TestVtScripts::scripts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("bytewise");
    const QDir dir(QStringLiteral(VT_SCRIPTS_DIR));
    const QStringList names = dir.entryList({QStringLiteral("*.vtt")}, QDir::Files, QDir::Name);
    // A wrong directory fails here instead of passing with no script run.
    QVERIFY(!names.isEmpty());
    // Bytewise runs check that the emulator carries its state from one feed to the next.
    for (const QString& name : names) {
        QTest::newRow(qPrintable(name + QStringLiteral(" whole"))) << dir.filePath(name) << false;
        QTest::newRow(qPrintable(name + QStringLiteral(" bytewise"))) << dir.filePath(name) << true;
    }
}

void TestVtScripts::scripts()
{
    QFETCH(QString, path);
    QFETCH(bool, bytewise);
    // An empty string means the script passed; otherwise the text says what went wrong and where.
    const std::string failure = runVtScript(path.toStdString(), bytewise);
    if (!failure.empty())
        QFAIL(failure.c_str());
}

// The scripts of multi-byte encodings, each PUSH cut into two blocks at every offset: a
// character split between reads must come out as when it arrives whole.
void TestVtScripts::encodedScriptsSplitAnywhere_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir(QStringLiteral(VT_SCRIPTS_DIR));
    const QStringList names = dir.entryList({QStringLiteral("encoding_*.vtt")}, QDir::Files, QDir::Name);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

void TestVtScripts::encodedScriptsSplitAnywhere()
{
    QFETCH(QString, path);
    // Splits run from 1 to 63, the inner offsets of a 64-byte PUSH. Shorter pushes are cut as long
    // as the split falls inside them and are fed whole after that; a longer one would not be cut
    // past byte 63.
    constexpr std::size_t kLongestPush = 64;
    for (std::size_t split = 1; split < kLongestPush; ++split) {
        const std::string failure = runVtScript(path.toStdString(), false, split);
        if (!failure.empty())
            QFAIL(("split after " + std::to_string(split) + ": " + failure).c_str());
    }
}

void TestVtScripts::scrollbackKeepsTheNewestRows()
{
    // 600 numbered lines: the screen holds 577 to 600 and an empty last row, the scrollback
    // the 475 before them (102 to 576); older ones are gone.
    vt::Emulator emulator;
    for (int line = 1; line <= 600; ++line)
        emulator.feed(std::to_string(line) + "\r\n");
    // Row 0 is the newest row that scrolled off, and lower numbers go further back. The digits end
    // at the first blank; a blank row gives an empty string.
    const auto text = [&](int row) {
        const std::string out = vt::toUtf8(emulator.screen().row(row));
        return out.substr(0, out.find(' '));
    };
    QCOMPARE(text(25), std::string());
    QCOMPARE(text(24), std::string("600"));
    QCOMPARE(text(1), std::string("577"));
    QCOMPARE(text(0), std::string("576"));
    QCOMPARE(text(vt::Screen::kFirstRow), std::string("102"));
    // Counts the rows that have scrolled off, including the 101 no longer kept: 600 lines less the
    // 24 still on screen.
    QCOMPARE(emulator.screen().rowsScrolledOut(), std::uint64_t(576));
}

void TestVtScripts::arbitraryInputKeepsCursorOnScreen_data()
{
    // An empty alphabet stands for all 256 byte values.
    QTest::addColumn<QByteArray>("alphabet");
    QTest::addColumn<int>("encoding");
    // Sequence-heavy input: introducers, digits, separators, finals and controls, and in the
    // multi-byte encodings the bytes their characters are made of.
    static const char kSequenceBytes[] =
        "\x1b\x1b[[]P?;;0123456789:#()ABCDHJKLMPZcfghlmnr78=><Y\x18\x1a\x07\r\n\x08\x09\x0e\x0f\x05 \xff";
    static const char kWideBytes[] = "\xc4\xe3\xba\xc3\xe4\xbd\xa0\xf0\x9f\x98\x80\xef\xbc\x81\x1b[@P4h";
    // sizeof counts the closing NUL of the literal, hence the minus one.
    const QByteArray sequences(kSequenceBytes, sizeof kSequenceBytes - 1);
    const QByteArray wide = sequences + QByteArray(kWideBytes, sizeof kWideBytes - 1);
    QTest::newRow("every byte") << QByteArray() << int(text::Encoding::RawBytes);
    QTest::newRow("sequence bytes") << sequences << int(text::Encoding::RawBytes);
    QTest::newRow("every byte, utf-8") << QByteArray() << int(text::Encoding::Utf8);
    QTest::newRow("wide bytes, utf-8") << wide << int(text::Encoding::Utf8);
    QTest::newRow("every byte, gbk") << QByteArray() << int(text::Encoding::Gbk);
    QTest::newRow("wide bytes, gbk") << wide << int(text::Encoding::Gbk);
}

void TestVtScripts::arbitraryInputKeepsCursorOnScreen()
{
    QFETCH(QByteArray, alphabet);
    QFETCH(int, encoding);
    // The fixed seed feeds the same bytes on each run, so a failure can be repeated.
    QRandomGenerator random(4711);
    vt::Emulator emulator;
    emulator.setEncoding(text::Encoding(encoding), gbkTable());
    std::size_t replied = 0;
    emulator.setReplySink([&](std::string_view reply) { replied += reply.size(); });
    // 500 rounds of 4096 bytes make 2,048,000. The emulator is not reset between them, so a
    // sequence or character can run across two blocks.
    std::vector<std::uint8_t> block(4096);
    for (int round = 0; round < 500; ++round) {
        for (std::uint8_t& b : block) {
            const quint32 r = random.generate();
            // The empty case takes the low eight bits. Otherwise a byte listed twice in the
            // alphabet, such as ESC, comes up about twice as often.
            b = alphabet.isEmpty() ? static_cast<std::uint8_t>(r)
                                   : static_cast<std::uint8_t>(alphabet[int(r % alphabet.size())]);
        }
        emulator.feed(vt::ByteView(block));
        QVERIFY(emulator.cursorRow() >= 1 && emulator.cursorRow() <= vt::Screen::kRows);
        QVERIFY(emulator.cursorColumn() >= 1 && emulator.cursorColumn() <= vt::Screen::kColumns);
        // Every wide character keeps both its halves, side by side.
        for (int row = 1; row <= vt::Screen::kRows; ++row) {
            const auto cells = emulator.screen().row(row);
            for (std::size_t column = 0; column < cells.size(); ++column) {
                const bool left = cells[column].half == vt::Half::Left;
                const bool rightNext = column + 1 < cells.size() && cells[column + 1].half == vt::Half::Right;
                const bool rightHere = cells[column].half == vt::Half::Right;
                const bool leftBefore = column > 0 && cells[column - 1].half == vt::Half::Left;
                // The first test finds a Left with no Right after it, also in the last column,
                // where rightNext is false. It finds a Right with no Left before it too, except in
                // column 1, which has no cell before it; the second test catches that one.
                if (left != rightNext || (rightHere && !leftBefore))
                    QFAIL(qPrintable(QStringLiteral("half a wide character at %1,%2").arg(row).arg(column + 1)));
            }
        }
    }
    QVERIFY(replied > 0);                               // ENQ and DA were answered amid the noise
    // Still a working terminal afterwards.
    emulator.feed(std::string_view("\x18\x1b<\x1b" "c\x1b[2J\x1b[3;4Hok"));
    // CAN ends a sequence the noise left open, ESC < leaves VT52 mode and ESC c resets the
    // terminal, so the result does not depend on the noise. "ok" fills columns 4 and 5, which puts
    // the cursor on 6.
    QCOMPARE(emulator.cursorRow(), 3);
    QCOMPARE(emulator.cursorColumn(), 6);
    // Cells count from 0, so index 3 is column 4.
    QCOMPARE(emulator.screen().row(3)[3].ch, U'o');
}

QTEST_GUILESS_MAIN(TestVtScripts)
#include "tst_vtscripts.moc"
