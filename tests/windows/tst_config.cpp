// The settings dialog's server numbers, typed and confirmed as an operator does: what it takes,
// what it refuses, what it says and where it leaves the cursor.
#include "app/MainWindow.h"
#include "windows/Fonts.h"
#include "app/Instance.h"
#include "windows/SettingsDialog.h"

#include "../support/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

class TestConfig : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installFontFallbacks(); }
    void init();
    void cleanup();

    void serverNumbersTypedAndConfirmed_data();
    void serverNumbersTypedAndConfirmed();
    void refusedNumberCanBeCorrected();
    void refusalButtonsSpeakTheUsersLanguage();

private:
    QString settingsFile() const { return m_dir->path() + QStringLiteral("/Varnex/Settings.conf"); }
    TConfigForm *openDialog();
    static void typeInto(QLineEdit *edit, const QString &text);
    static ShownMessage clickAndAnswer(QWidget *button);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<VarnexInstance> m_app;
};

void TestConfig::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
    m_app = std::make_unique<VarnexInstance>(QCoreApplication::applicationDirPath());
}

void TestConfig::cleanup()
{
    m_app.reset();
    m_dir.reset();
}

// The dialog on screen with "随机" turned off by a click, so the first port can be typed.
TConfigForm *TestConfig::openDialog()
{
    TConfigForm *d = m_app->ConfigForm;
    d->show();
    d->activateWindow();
    if (!QTest::qWaitForWindowActive(d))
        return nullptr;
    if (d->CheckBox4->isChecked())
        QTest::mouseClick(d->CheckBox4, Qt::LeftButton);
    return d->Edit2->isEnabled() ? d : nullptr;
}

// Replaces what the field holds, as select-all and typing do.
void TestConfig::typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Clicks the button; a message box it opens is read and closed. All empty when none came.
ShownMessage TestConfig::clickAndAnswer(QWidget *button)
{
    ShownMessage shown;
    bool looked = false;
    // Runs inside the box's own event loop when there is one, else right after the click.
    QTimer::singleShot(0, button, [&] {
        if (QMessageBox *box = visibleMessageBox()) {
            shown = {box->windowTitle(), box->text(), box->informativeText()};
            box->close();
        }
        looked = true;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return looked; }, 5000))
        shown.text = QStringLiteral("(nobody looked for a message box)");
    return shown;
}

void TestConfig::serverNumbersTypedAndConfirmed_data()
{
    QTest::addColumn<QString>("firstPort");
    QTest::addColumn<QString>("clients");
    QTest::addColumn<QStringList>("said");    // parts of the refusal; none: taken
    QTest::addColumn<QString>("cursorIn");    // the field the cursor is left in after a refusal

    const QStringList portRange{QStringLiteral("服务器线程起始端口号"), QStringLiteral("1到65535")};
    const QStringList clientRange{QStringLiteral("最大客户端连接数目"), QStringLiteral("1到100")};
    QTest::newRow("usual numbers") << "7000" << "20" << QStringList() << "";
    QTest::newRow("blanks around both") << " 7000 " << "  20 " << QStringList() << "";
    QTest::newRow("lowest of each") << "1" << "1" << QStringList() << "";
    QTest::newRow("highest port, one client") << "65535" << "1" << QStringList() << "";
    QTest::newRow("last session port is 65535") << "65436" << "100" << QStringList() << "";
    QTest::newRow("port above 65535") << "70000" << "20" << (portRange + QStringList{"70000"}) << "Edit2";
    QTest::newRow("port zero") << "0" << "20" << portRange << "Edit2";
    QTest::newRow("negative port") << "-7000" << "20" << portRange << "Edit2";
    QTest::newRow("negative clients") << "7000" << "-5" << (clientRange + QStringList{"-5"}) << "Edit1";
    QTest::newRow("no clients") << "7000" << "0" << clientRange << "Edit1";
    QTest::newRow("more clients than the table holds") << "7000" << "101" << clientRange << "Edit1";
    QTest::newRow("last session port past 65535")
        << "65500" << "100" << QStringList{QStringLiteral("会话端口"), QStringLiteral("65599"), QStringLiteral("65535")}
        << "Edit2";
}

void TestConfig::serverNumbersTypedAndConfirmed()
{
    QFETCH(QString, firstPort);
    QFETCH(QString, clients);
    QFETCH(QStringList, said);
    QFETCH(QString, cursorIn);

    TConfigForm *d = openDialog();
    QVERIFY(d);
    typeInto(d->Edit2, firstPort);
    typeInto(d->Edit1, clients);
    const ShownMessage shown = clickAndAnswer(d->Button1);

    if (said.isEmpty()) {
        QVERIFY2(shown.text.isEmpty(), qPrintable(shown.text));
        QVERIFY(!d->isVisible());
        QCOMPARE(m_app->State.StartClientPort, firstPort.trimmed().toInt());
        QCOMPARE(m_app->State.MaxSockNum, clients.trimmed().toInt());
        QSettings stored(settingsFile(), QSettings::IniFormat);
        QCOMPARE(stored.value("StartClientPort").toString(), firstPort.trimmed());
        QCOMPARE(stored.value("MaxSockNum").toString(), clients.trimmed());
        return;
    }
    for (const QString &part : said)
        QVERIFY2(shown.text.contains(part), qPrintable(shown.text + QStringLiteral(" lacks ") + part));
    QVERIFY(d->isVisible());
    QCOMPARE(m_app->State.MaxSockNum, 20);   // the running limit is untouched
    QVERIFY(!QFile::exists(settingsFile()));   // nothing stored
    QTRY_COMPARE(QApplication::focusWidget(), d->findChild<QLineEdit *>(cursorIn));
    d->reject();
}

// After a refusal the operator types a good number over the bad one and confirms again.
void TestConfig::refusedNumberCanBeCorrected()
{
    TConfigForm *d = openDialog();
    QVERIFY(d);
    typeInto(d->Edit2, QStringLiteral("8000"));
    typeInto(d->Edit1, QStringLiteral("500"));
    QVERIFY(!clickAndAnswer(d->Button1).text.isEmpty());
    QTRY_VERIFY(d->Edit1->hasFocus());
    QTest::keyClicks(d->Edit1, QStringLiteral("50"));   // replaces the selected bad number
    QVERIFY(clickAndAnswer(d->Button1).text.isEmpty());
    QVERIFY(!d->isVisible());
    QCOMPARE(m_app->State.MaxSockNum, 50);
    QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value("MaxSockNum").toString(), QStringLiteral("50"));
}

// Qt's own texts, such as a message box's standard button, follow the locale the program
// starts with, as the rest of the window does.
void TestConfig::refusalButtonsSpeakTheUsersLanguage()
{
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QVERIFY2(installQtTranslations(QLocale()), "Qt's Chinese translations are not installed");
    TConfigForm *d = openDialog();
    QVERIFY(d);
    typeInto(d->Edit1, QStringLiteral("0"));
    QString okCaption;
    QTimer::singleShot(0, d, [&] {
        if (QMessageBox *box = visibleMessageBox()) {
            if (QAbstractButton *ok = box->button(QMessageBox::Ok))
                okCaption = ok->text();
            box->close();
        }
    });
    QTest::mouseClick(d->Button1, Qt::LeftButton);
    installQtTranslations(QLocale::c());   // back to Qt's built-in texts for the other tests
    QLocale::setDefault(QLocale::c());
    QCOMPARE(okCaption.remove(u'&'), QStringLiteral("确定"));
    d->reject();
}

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
