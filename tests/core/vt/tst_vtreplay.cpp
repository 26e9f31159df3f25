// tools/vtreplay on hand-made streams: 25 lines of exactly 80 characters, then the cursor.
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

class TestVtReplay : public QObject {
    Q_OBJECT
private slots:
    void screen_data();
    void screen();
    void readsStandardInput();
    void missingFileFails();
};

namespace {

// The expected output: the given top rows, blank rows below, each padded to 80 characters.
QByteArray screenText(const QStringList& rows, int cursorRow, int cursorColumn)
{
    QString text;
    for (int i = 0; i < 25; ++i)
        text += rows.value(i).leftJustified(80, QLatin1Char(' ')) + QLatin1Char('\n');
    text += QStringLiteral("cursor %1 %2\n").arg(cursorRow).arg(cursorColumn);
    return text.toUtf8();
}

QByteArray replay(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess tool;
    tool.start(QStringLiteral(VTREPLAY_PATH), arguments);
    if (!tool.waitForStarted(10000))
        return "not started";
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        return "failed: " + tool.readAllStandardError();
    return tool.readAllStandardOutput();
}

} // namespace

void TestVtReplay::screen_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("two lines") << QByteArray("hello\r\nworld")
                               << screenText({"hello", "world"}, 2, 6);
    QTest::newRow("blank stream") << QByteArray() << screenText({}, 1, 1);
    QTest::newRow("pending wrap shows column 80") << QByteArray(80, 'x')
                                                  << screenText({QString(80, 'x')}, 1, 80);
    QTest::newRow("wrap continues on the next row") << QByteArray(81, 'y')
                                                    << screenText({QString(80, 'y'), "y"}, 2, 2);
    // The start-up set is US ASCII: "#" shows as "#" until the host designates the United
    // Kingdom set.
    QTest::newRow("character sets")
        << QByteArray("#\x1b(A#\x1b(0lqwk\r\n\x1b(0x`a~_x\x1b(A#\x0e#\x1b)0\x0e" "q\x0f" "a")
        << screenText({QString::fromUtf8("#£┌─┬┐"), QString::fromUtf8("│◆▒· │£#─a")}, 2, 11);
    QTest::newRow("answers, cursor hiding and column switch leave the screen alone")
        << QByteArray("gone\x1b[?25l\x1b[x\x1b[c\x05\x1b[?3hafter")
        << screenText({"after"}, 1, 6);
    QTest::newRow("upper bytes are characters")
        << QByteArray("\x7f\x80\xa3\xe9\xff")
        << screenText({QString(QChar(0x7f)) + QChar(0x80) + QChar(0xa3) + QChar(0xe9) + QChar(0xff)}, 1, 6);

    QByteArray lines;
    QStringList shown;
    for (int i = 1; i <= 30; ++i) {
        lines += "line " + QByteArray::number(i) + "\r\n";
        if (i >= 7)
            shown << QStringLiteral("line %1").arg(i);
    }
    QTest::newRow("scrolled") << lines << screenText(shown, 25, 1);
    QTest::newRow("colours and clear leave text only")
        << QByteArray("junk\x1b[2J\x1b[H\x1b[1;31mred\x1b[0m \x1b[7mrev\x1b[m\x1b[10;70Hend")
        << screenText({"red rev", "", "", "", "", "", "", "", "", QString(69, ' ') + "end"}, 10, 73);
}

void TestVtReplay::screen()
{
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, expected);
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(stream);
    file.close();
    QCOMPARE(replay({file.fileName()}), expected);
}

void TestVtReplay::readsStandardInput()
{
    QCOMPARE(replay({QStringLiteral("-")}, "from\r\nstdin\x1b[A"), screenText({"from", "stdin"}, 1, 6));
}

void TestVtReplay::missingFileFails()
{
    QProcess tool;
    tool.start(QStringLiteral(VTREPLAY_PATH), {QStringLiteral("/nonexistent/stream")});
    QVERIFY(tool.waitForFinished(10000));
    QVERIFY(tool.exitCode() != 0);
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestVtReplay)
#include "tst_vtreplay.moc"
