// Byte scripts of the emulator, each fed whole and one byte at a time; and host input that
// must never break the emulator.
#include <QDir>
#include <QRandomGenerator>
#include <QTest>

#include "core/vt/emulator.h"
#include "vtscript.h"

class TestVtScripts : public QObject {
    Q_OBJECT
private slots:
    void scripts_data();
    void scripts();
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
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) {
        QTest::newRow(qPrintable(name + QStringLiteral(" whole"))) << dir.filePath(name) << false;
        QTest::newRow(qPrintable(name + QStringLiteral(" bytewise"))) << dir.filePath(name) << true;
    }
}

void TestVtScripts::scripts()
{
    QFETCH(QString, path);
    QFETCH(bool, bytewise);
    const std::string failure = runVtScript(path.toStdString(), bytewise);
    if (!failure.empty())
        QFAIL(failure.c_str());
}

void TestVtScripts::scrollbackKeepsTheNewestRows()
{
    // 600 numbered lines: the screen holds 577 to 600 and an empty last row, the scrollback
    // the 475 before them (102 to 576); older ones are gone.
    vt::Emulator emulator;
    for (int line = 1; line <= 600; ++line)
        emulator.feed(std::to_string(line) + "\r\n");
    const auto text = [&](int row) {
        const std::string out = vt::toUtf8(emulator.screen().row(row));
        return out.substr(0, out.find(' '));
    };
    QCOMPARE(text(25), std::string());
    QCOMPARE(text(24), std::string("600"));
    QCOMPARE(text(1), std::string("577"));
    QCOMPARE(text(0), std::string("576"));
    QCOMPARE(text(vt::Screen::kFirstRow), std::string("102"));
    QCOMPARE(emulator.screen().rowsScrolledOut(), std::uint64_t(576));
}

void TestVtScripts::arbitraryInputKeepsCursorOnScreen_data()
{
    QTest::addColumn<QByteArray>("alphabet");
    QTest::newRow("every byte") << QByteArray();
    // Sequence-heavy input: introducers, digits, separators, finals and controls.
    static const char kSequenceBytes[] =
        "\x1b\x1b[[]P?;;0123456789:#()ABCDHJKLMPZcfghlmnr78=><Y\x18\x1a\x07\r\n\x08\x09\x0e\x0f\x05 \xff";
    QTest::newRow("sequence bytes") << QByteArray(kSequenceBytes, sizeof kSequenceBytes - 1);
}

void TestVtScripts::arbitraryInputKeepsCursorOnScreen()
{
    QFETCH(QByteArray, alphabet);
    QRandomGenerator random(4711);
    vt::Emulator emulator;
    std::size_t replied = 0;
    emulator.setReplySink([&](std::string_view reply) { replied += reply.size(); });
    std::vector<std::uint8_t> block(4096);
    for (int round = 0; round < 500; ++round) {
        for (std::uint8_t& b : block) {
            const quint32 r = random.generate();
            b = alphabet.isEmpty() ? static_cast<std::uint8_t>(r)
                                   : static_cast<std::uint8_t>(alphabet[int(r % alphabet.size())]);
        }
        emulator.feed(vt::ByteView(block));
        QVERIFY(emulator.cursorRow() >= 1 && emulator.cursorRow() <= vt::Screen::kRows);
        QVERIFY(emulator.cursorColumn() >= 1 && emulator.cursorColumn() <= vt::Screen::kColumns);
    }
    QVERIFY(replied > 0);                               // ENQ and DA were answered amid the noise
    // Still a working terminal afterwards.
    emulator.feed(std::string_view("\x18\x1b<\x1b" "c\x1b[2J\x1b[3;4Hok"));
    QCOMPARE(emulator.cursorRow(), 3);
    QCOMPARE(emulator.cursorColumn(), 6);
    QCOMPARE(emulator.screen().row(3)[3].ch, u'o');
}

QTEST_GUILESS_MAIN(TestVtScripts)
#include "tst_vtscripts.moc"
