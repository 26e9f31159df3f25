// What a client types at the password prompt, and what a password file says.
#include "core/share/password_entry.h"
#include "core/share/password_file.h"

#include <QTest>

class TestPasswords : public QObject {
    Q_OBJECT
private slots:
    void typedLineEnds_data();
    void typedLineEnds();
    void lineCutAcrossReads();
    void overlongLineMatchesNoPassword();
    void fileIsRead_data();
    void fileIsRead();
};

void TestPasswords::typedLineEnds_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("used");   // -1: no line yet
    QTest::newRow("CR LF, what follows is not taken") << QByteArray("lab-rw\r\nshow") << QByteArray("lab-rw") << 8;
    QTest::newRow("CR alone (CR NUL decoded)") << QByteArray("lab-rw\rx") << QByteArray("lab-rw") << 7;
    QTest::newRow("LF alone") << QByteArray("lab-rw\n") << QByteArray("lab-rw") << 7;
    QTest::newRow("Enter alone") << QByteArray("\r\n") << QByteArray() << 2;
    QTest::newRow("backspace and delete take back a character")
        << QByteArray("lax\bb-rq\x7fw\r") << QByteArray("lab-rw") << 11;
    QTest::newRow("a UTF-8 character taken back whole") << QByteArray("pw\xe5\xaf\x86\x7f!\r") << QByteArray("pw!") << 8;
    QTest::newRow("backspace on nothing") << QByteArray("\b\bpw\r") << QByteArray("pw") << 5;
    QTest::newRow("Ctrl+U starts the line again") << QByteArray("wrong\x15pw\r") << QByteArray("pw") << 9;
    QTest::newRow("other control bytes ignored, blanks kept")
        << QByteArray("a b\x01\x1b\r") << QByteArray("a b") << 6;
    QTest::newRow("no end yet") << QByteArray("lab-r") << QByteArray() << -1;
}

void TestPasswords::typedLineEnds()
{
    QFETCH(QByteArray, typed);
    QFETCH(QByteArray, line);
    QFETCH(int, used);
    share::PasswordEntry entry;
    const auto taken = entry.take(std::string_view(typed.constData(), std::size_t(typed.size())));
    QCOMPARE(taken.line.has_value(), used >= 0);
    QCOMPARE(taken.used, used >= 0 ? std::size_t(used) : std::size_t(typed.size()));
    if (taken.line)
        QCOMPARE(QByteArray::fromStdString(*taken.line), line);
}

void TestPasswords::lineCutAcrossReads()
{
    share::PasswordEntry entry;
    QVERIFY(!entry.take("lab").line);
    QVERIFY(!entry.take("-r").line);
    const auto taken = entry.take("w\r\n");
    QCOMPARE(taken.line.value_or(""), std::string("lab-rw"));
    QCOMPARE(entry.take("second\r").line.value_or(""), std::string("second"));   // each line starts empty
}

void TestPasswords::overlongLineMatchesNoPassword()
{
    share::PasswordEntry entry;
    const std::string typed(100000, 'a');
    QVERIFY(!entry.take(typed).line);
    const auto taken = entry.take("\r");
    QCOMPARE(taken.line->size(), share::PasswordEntry::kMaxLength + 1);   // kept bounded, and too long to match
}

void TestPasswords::fileIsRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("writer");
    QTest::addColumn<QByteArray>("watcher");
    QTest::addColumn<QString>("problem");   // a part of it; empty: none
    QTest::addColumn<int>("line");
    const auto ok = [](const char *name, const char *text, const char *writer, const char *watcher) {
        QTest::newRow(name) << QByteArray(text) << QByteArray(writer) << QByteArray(watcher) << QString() << 0;
    };
    const auto bad = [](const char *name, const char *text, const char *problem, int line) {
        QTest::newRow(name) << QByteArray(text) << QByteArray() << QByteArray() << QString::fromLatin1(problem) << line;
    };
    ok("both roles", "writer lab-rw\nwatcher look\n", "lab-rw", "look");
    ok("writer only, no final newline", "writer lab-rw", "lab-rw", "");
    ok("watcher only, CR LF lines", "watcher look\r\n", "", "look");
    ok("comments, blank lines, blanks around", "# lab\n\n  writer \t two words  \n", "two words", "");
    bad("empty file", "", "no \"writer PASSWORD\"", 0);
    bad("comments only", "# nothing\n", "no \"writer PASSWORD\"", 0);
    bad("unknown role", "writer a\nadmin b\n", "names no role", 2);
    bad("role in capitals", "Writer a\n", "names no role", 1);
    bad("role without password", "writer\n", "no password", 1);
    bad("role twice", "writer a\nwriter b\n", "second time", 2);
    bad("one password for both", "writer same\nwatcher same\n", "same password", 0);
    bad("a control character", "writer a\x01" "b\n", "control character", 1);
    bad("password too long", QByteArray("writer " + QByteArray(257, 'x')).constData(), "longer than 256", 1);
}

void TestPasswords::fileIsRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, writer);
    QFETCH(QByteArray, watcher);
    QFETCH(QString, problem);
    QFETCH(int, line);
    const share::PasswordFile file = share::parsePasswordFile(std::string_view(text.constData(), std::size_t(text.size())));
    QVERIFY2(QString::fromStdString(file.problem).contains(problem), file.problem.c_str());
    QCOMPARE(file.problem.empty(), problem.isEmpty());
    QCOMPARE(int(file.problemLine), line);
    QCOMPARE(QByteArray::fromStdString(file.writer), writer);
    QCOMPARE(QByteArray::fromStdString(file.watcher), watcher);
}

QTEST_APPLESS_MAIN(TestPasswords)
#include "tst_passwords.moc"
