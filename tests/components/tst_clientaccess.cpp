// Who may join, as typed: listen addresses and allow-lists read from text, and which peers an
// allow-list lets in.
#include "components/ClientAccess.h"
#include "components/SessionPasswords.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestClientAccess : public QObject {
    Q_OBJECT

private slots:
    void listenAddress_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("address");   // what it listens on
        QTest::newRow("empty: every address") << QString() << true << QStringLiteral("0.0.0.0");
        QTest::newRow("a star: every address") << QStringLiteral(" * ") << true << QStringLiteral("0.0.0.0");
        QTest::newRow("IPv4") << QStringLiteral(" 192.168.1.10 ") << true << QStringLiteral("192.168.1.10");
        QTest::newRow("IPv6") << QStringLiteral("::1") << true << QStringLiteral("::1");
        QTest::newRow("a name") << QStringLiteral("lab-pc") << false << QString();
        QTest::newRow("an octet too large") << QStringLiteral("192.168.1.300") << false << QString();
        QTest::newRow("a network") << QStringLiteral("10.0.0.0/8") << false << QString();
    }
    void listenAddress()
    {
        QFETCH(QString, typed);
        QFETCH(bool, usable);
        QFETCH(QString, address);
        QString problem;
        const std::optional<QHostAddress> parsed = listenAddressFrom(typed, &problem);
        QCOMPARE(parsed.has_value(), usable);
        if (usable)
            QCOMPARE(parsed->toString(), address);
        else
            QVERIFY2(problem.contains(typed.trimmed()), qPrintable(problem));
    }

    void allowList_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("allowed");
        const QString lab = QStringLiteral("10.0.0.0/8, 192.168.1.7 fd00::/8");
        QTest::newRow("empty: anyone") << QString() << QStringLiteral("203.0.113.5") << true;
        QTest::newRow("inside a network") << lab << QStringLiteral("10.200.3.4") << true;
        QTest::newRow("a lone address") << lab << QStringLiteral("192.168.1.7") << true;
        QTest::newRow("next to a lone address") << lab << QStringLiteral("192.168.1.8") << false;
        QTest::newRow("outside") << lab << QStringLiteral("11.0.0.1") << false;
        QTest::newRow("IPv6 inside") << lab << QStringLiteral("fd12::5") << true;
        QTest::newRow("IPv6 outside") << lab << QStringLiteral("fe80::5") << false;
        QTest::newRow("IPv4 peer on a dual-stack port") << lab << QStringLiteral("::ffff:10.1.1.1") << true;
        QTest::newRow("loopback only") << QStringLiteral("127.0.0.1") << QStringLiteral("127.0.0.2") << false;
    }
    void allowList()
    {
        QFETCH(QString, typed);
        QFETCH(QString, peer);
        QFETCH(bool, allowed);
        QString problem;
        const auto networks = allowListFrom(typed, &problem);
        QVERIFY2(networks, qPrintable(problem));
        ClientAccess access;
        access.allowList = *networks;
        QCOMPARE(access.allows(QHostAddress(peer)), allowed);
    }

    void passwordFile_data();
    void passwordFile();
    void passwordFileThatCannotBeRead();
    void allowListThatCannotBeUsed_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("named");   // the part the message points at
        QTest::newRow("a name") << QStringLiteral("10.0.0.0/8, lab-pc") << QStringLiteral("lab-pc");
        QTest::newRow("a prefix too long") << QStringLiteral("10.0.0.0/40") << QStringLiteral("10.0.0.0/40");
        QTest::newRow("no prefix after the slash") << QStringLiteral("10.0.0.0/") << QStringLiteral("10.0.0.0/");
    }
    void allowListThatCannotBeUsed()
    {
        QFETCH(QString, typed);
        QFETCH(QString, named);
        QString problem;
        QVERIFY(!allowListFrom(typed, &problem));
        QVERIFY2(problem.contains(QLatin1Char('\'') + named + QLatin1Char('\'')), qPrintable(problem));
    }
};

// The password file as the server reads it: refused while anyone but its owner may read or
// change it, and what it allows once it is private.
void TestClientAccess::passwordFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("problem");   // a part of it; empty: it is used
    QTest::newRow("owner reads and writes") << 0600 << QString();
    QTest::newRow("owner reads only") << 0400 << QString();
    QTest::newRow("group may read") << 0640 << QStringLiteral("chmod 600");
    QTest::newRow("anyone may read") << 0644 << QStringLiteral("chmod 600");
    QTest::newRow("group may write") << 0620 << QStringLiteral("chmod 600");
}

void TestClientAccess::passwordFile()
{
    QFETCH(int, mode);
    QFETCH(QString, problem);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("passwords"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("writer lab-rw\nwatcher look only\n");
    file.close();
    const auto unixMode = [](int bits) {
        QFileDevice::Permissions permissions;
        const QFileDevice::Permission table[] = {QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
                                                 QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup,
                                                 QFileDevice::ReadOther, QFileDevice::WriteOther, QFileDevice::ExeOther};
        for (int i = 0; i < 9; ++i)
            if (bits & (0400 >> i))
                permissions |= table[i];
        return permissions;
    };
    QVERIFY(file.setPermissions(unixMode(mode)));
    QString why;
    const auto passwords = SessionPasswords::load(path, &why);
    QCOMPARE(passwords.has_value(), problem.isEmpty());
    if (!passwords) {
        QVERIFY2(why.contains(problem) && why.contains(path), qPrintable(why));
        return;
    }
    QVERIFY(passwords->isSet());
    QCOMPARE(passwords->roleFor("lab-rw"), std::optional(share::Role::Writer));
    QCOMPARE(passwords->roleFor("look only"), std::optional(share::Role::Watcher));
    for (const char *wrong : {"", "lab-r", "lab-rw ", "LAB-RW", "look"})
        QVERIFY2(!passwords->roleFor(wrong), wrong);
}

void TestClientAccess::passwordFileThatCannotBeRead()
{
    QString why;
    QVERIFY(!SessionPasswords::load(QStringLiteral("/no/such/passwords"), &why));
    QVERIFY2(why.contains(QLatin1String("/no/such/passwords")), qPrintable(why));
    QVERIFY(!SessionPasswords().isSet());
}

QTEST_APPLESS_MAIN(TestClientAccess)
#include "tst_clientaccess.moc"
