// tools/vtreplay on hand-made streams: 25 lines of exactly 80 characters, then the cursor.
#include <QProcess>
#include <QTemporaryFile>
#include <QTest>

// Each test runs the tool as a process of its own and judges it by exit code and standard output.
class TestVtReplay : public QObject {
    Q_OBJECT
private slots:
    void screen_data();
    void screen();
    void encodedScreen_data();
    void encodedScreen();
    void unknownEncodingFails();
    void readsStandardInput();
    void missingFileFails();
};

namespace {

// The expected output: the given top rows, blank rows below, each padded to 80 characters.
QByteArray screenText(const QStringList& rows, int cursorRow, int cursorColumn)
{
    QString text;
    // value(i) gives an empty string past the end of the list, which pads out to a blank row.
    // leftJustified counts characters, not cells, and does not cut longer rows.
    for (int i = 0; i < 25; ++i)
        text += rows.value(i).leftJustified(80, QLatin1Char(' ')) + QLatin1Char('\n');
    text += QStringLiteral("cursor %1 %2\n").arg(cursorRow).arg(cursorColumn);
    return text.toUtf8();
}

// Returns standard output after exit code 0, and otherwise a short text that matches no expected
// screen, so the reason shows up in the caller's QCOMPARE.
QByteArray replay(const QStringList& arguments, const QByteArray& input = {})
{
    QProcess tool;
    tool.start(QStringLiteral(VTREPLAY_PATH), arguments);
    if (!tool.waitForStarted(10000))
        return "not started";
    tool.write(input);
    // Without the end of input a tool reading "-" would wait for more until the time limit.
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
    // The cursor stays on column 80 after the 80th character; the 81st, in the next row, wraps
    // first and then prints, which leaves it at 2,2.
    QTest::newRow("pending wrap shows column 80") << QByteArray(80, 'x')
                                                  << screenText({QString(80, 'x')}, 1, 80);
    QTest::newRow("wrap continues on the next row") << QByteArray(81, 'y')
                                                    << screenText({QString(80, 'y'), "y"}, 2, 2);
    // The start-up set is US ASCII: "#" shows as "#" until the host designates the United
    // Kingdom set.
    QTest::newRow("character sets")
        << QByteArray("#\x1b(A#\x1b(0lqwk\r\n\x1b(0x`a~_x\x1b(A#\x0e#\x1b)0\x0e" "q\x0f" "a")
        << screenText({QString::fromUtf8("#£┌─┬┐"), QString::fromUtf8("│◆▒· │£#─a")}, 2, 11);
    // The column switch clears the screen and homes the cursor, so "gone" vanishes and "after"
    // starts at 1,1, while rows stay 80 wide. Answers to the requests must not reach standard
    // output.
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
    // Closing flushes the stream before the tool reads it; the file is removed when the object
    // goes out of scope, after replay() has returned.
    file.close();
    QCOMPARE(replay({file.fileName()}), expected);
}

void TestVtReplay::encodedScreen_data()
{
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray gbk("\xc4\xe3\xba\xc3 ok\r\n\xd6\xd0\xce\xc4");
    const QByteArray utf8("\xe4\xbd\xa0\xe5\xa5\xbd ok\r\n\xe4\xb8\xad\xe6\x96\x87");
    // A wide character fills two cells and is printed once: the row has two characters less.
    const QString hello = QString::fromUtf8("你好 ok") + QString(73, QLatin1Char(' '));
    const QString chinese = QString::fromUtf8("中文") + QString(76, QLatin1Char(' '));
    // Rows come in padded already, since screenText() would count a wide character as one cell.
    const auto rows = [](const QStringList& top, int cursorRow, int cursorColumn) {
        QByteArray text = screenText({}, cursorRow, cursorColumn);
        QByteArray out;
        for (int i = 0; i < top.size(); ++i)
            out += top[i].toUtf8() + '\n';
        // A blank row is 80 spaces and a newline, 81 bytes; with two top rows, 162 bytes are cut
        // and 23 blank rows and the cursor line remain.
        return out + text.mid(81 * int(top.size()));
    };
    QTest::newRow("gbk") << "gbk" << gbk << rows({hello, chinese}, 2, 5);
    QTest::newRow("utf-8") << "utf-8" << utf8 << rows({hello, chinese}, 2, 5);
    QTest::newRow("raw is the default")
        << QString() << gbk << screenText({QString::fromLatin1("\xc4\xe3\xba\xc3 ok"), QString::fromLatin1("\xd6\xd0\xce\xc4")}, 2, 5);
    QTest::newRow("raw") << "raw" << utf8.left(3) << screenText({QString::fromLatin1("\xe4\xbd\xa0")}, 1, 4);
    // With 79 cells used, column 80 cannot hold both halves: it stays blank and the character
    // moves to row 2, which puts the cursor on column 3.
    QTest::newRow("wide character at the last column")
        << "gbk" << QByteArray(79, '-') + "\xc4\xe3"
        << rows({QString(79, QLatin1Char('-')) + QLatin1Char(' '), QString::fromUtf8("你") + QString(78, QLatin1Char(' '))}, 2, 3);
}

void TestVtReplay::encodedScreen()
{
    QFETCH(QString, encoding);
    QFETCH(QByteArray, stream);
    QFETCH(QByteArray, expected);
    QStringList arguments;
    // An empty name leaves the option out, so the row "raw is the default" tests the tool's own
    // default.
    if (!encoding.isEmpty())
        arguments << QStringLiteral("--encoding") << encoding;
    QCOMPARE(replay(arguments << QStringLiteral("-"), stream), expected);
}

void TestVtReplay::unknownEncodingFails()
{
    QProcess tool;
    tool.start(QStringLiteral(VTREPLAY_PATH), {QStringLiteral("--encoding"), QStringLiteral("latin9"), QStringLiteral("-")});
    // Should the name be accepted after all, the tool would still see the end of input and finish.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(10000));
    QCOMPARE(tool.exitCode(), 2);
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

void TestVtReplay::readsStandardInput()
{
    // ESC [A moves the cursor up from 2,6 and keeps its column.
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
