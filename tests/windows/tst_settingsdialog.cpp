// The settings dialog on its own, with no main window behind it: the values it is given show in
// its controls, and what an operator sets there with clicks and keys comes back as one set of
// values when OK is clicked. Closed any other way, or with a number refused, it hands back only
// what it hands back at that point.
#include "windows/Fonts.h"
#include "windows/SettingsDialog.h"
#include "windows/TerminalEncodingList.h"

#include "../support/message_boxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

Q_DECLARE_METATYPE(DialogSettings)

// How a failed comparison shows the values.
char *toString(const DialogSettings &s)
{
    return qstrdup(QStringLiteral("lists %1 %2 %3 %4, clients %5, first port %6, random %7, only receive %8, "
                                  "auto save %9, line stamps %10, cursor guard %11, encoding %12")
                       .arg(s.framing.dataBits).arg(s.framing.stopBits).arg(s.framing.parity)
                       .arg(s.framing.flowControl).arg(s.MaxSockNum).arg(s.StartClientPort)
                       .arg(s.RndFlag).arg(s.OnlyReceive).arg(s.AutoSave).arg(s.CaptureLineTimeStamps)
                       .arg(s.CursorGuard).arg(int(s.TerminalEncoding))
                       .toUtf8().constData());
}

namespace {

// Everything the dialog hands back through its signals, in order.
struct HandedBack {
    QStringList order;   // the signals' names as they came
    std::optional<ChosenLook> look;
    std::optional<qint32> firstPort;
    std::optional<DialogSettings> settings;
    std::optional<ChosenLook> confirmedLook;
};

DialogSettings withoutRandomPort()
{
    DialogSettings settings;
    settings.RndFlag = false;
    return settings;
}

} // namespace

class TestSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { installFontFallbacks(); }
    void init();
    void cleanup();

    void givenValuesShowAndComeBackUnchanged_data();
    void givenValuesShowAndComeBackUnchanged();
    void operatorsChoicesComeBack_data();
    void operatorsChoicesComeBack();
    void randomFirstPortIsDrawnAndHandedBack();
    void refusedNumberHandsBackOnlyWhatWasTakenBeforeIt_data();
    void refusedNumberHandsBackOnlyWhatWasTakenBeforeIt();
    void closingWithoutOkHandsBackNothing();
    void chosenLookComesBackAndDialogsStartOnTheCurrentOne();
    void enterAfterAColourDialogIsOk();
    void tabGoesInReadingOrder();

private:
    void open(const DialogSettings &settings);
    void showAgain();
    static void select(QComboBox *list, int index);
    static void typeInto(QLineEdit *edit, const QString &text);
    static void clickBox(QCheckBox *box);
    // Clicks OK; a message box it opens is read and closed. Empty when none came.
    QString clickOk();

    std::unique_ptr<TConfigForm> m_dialog;
    HandedBack m_back;
};

void TestSettingsDialog::init()
{
    m_dialog = std::make_unique<TConfigForm>();
    m_back = {};
    TConfigForm *d = m_dialog.get();
    connect(d, &TConfigForm::lookChosen, d, [this](const ChosenLook &look) {
        m_back.order << QStringLiteral("look");
        m_back.look = look;
    });
    connect(d, &TConfigForm::firstSessionPortTaken, d, [this](qint32 port) {
        m_back.order << QStringLiteral("first port");
        m_back.firstPort = port;
    });
    connect(d, &TConfigForm::confirmed, d, [this](const DialogSettings &settings, const ChosenLook &look) {
        m_back.order << QStringLiteral("confirmed");
        m_back.settings = settings;
        m_back.confirmedLook = look;
    });
}

void TestSettingsDialog::cleanup()
{
    m_dialog.reset();
}

void TestSettingsDialog::open(const DialogSettings &settings)
{
    m_dialog->showSettings(settings);
    showAgain();
}

// Shown as the main window's button shows it, with what its controls hold.
void TestSettingsDialog::showAgain()
{
    m_back = {};
    m_dialog->show();
    m_dialog->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_dialog.get()));
}

// Home, then down to the entry, as with the keyboard on a closed list.
void TestSettingsDialog::select(QComboBox *list, int index)
{
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(list, Qt::Key_Down);
}

// Replaces what the field holds, as select-all and typing do.
void TestSettingsDialog::typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// On the box itself, not somewhere right of its text.
void TestSettingsDialog::clickBox(QCheckBox *box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
}

QString TestSettingsDialog::clickOk()
{
    QString said;
    bool looked = false;
    // Runs inside the box's own event loop when there is one, else right after the click.
    QTimer::singleShot(0, m_dialog.get(), [&] {
        if (QMessageBox *box = visibleMessageBox()) {
            said = box->text();
            box->close();
        }
        looked = true;
    });
    QTest::mouseClick(m_dialog->Button1, Qt::LeftButton);
    if (!QTest::qWaitFor([&] { return looked; }, 5000))
        return QStringLiteral("(nobody looked for a message box)");
    return said;
}

void TestSettingsDialog::givenValuesShowAndComeBackUnchanged_data()
{
    QTest::addColumn<DialogSettings>("given");
    DialogSettings defaults;
    QTest::newRow("as designed, random first port") << defaults;
    QTest::newRow("as designed, fixed first port") << withoutRandomPort();
    DialogSettings everything;
    everything.framing = {2, 1, 2, 1};
    everything.MaxSockNum = 50;
    everything.StartClientPort = 8000;
    everything.RndFlag = false;
    everything.OnlyReceive = true;
    everything.ReplayScreen = true;
    everything.AutoSave = true;
    everything.CaptureLineTimeStamps = true;
    everything.CursorGuard = false;
    everything.TerminalEncoding = text::Encoding::Utf8;
    QTest::newRow("every value away from its default") << everything;
    DialogSettings lastEntries;
    lastEntries.framing = {3, 1, 4, 2};
    lastEntries.MaxSockNum = 1;
    lastEntries.StartClientPort = 65535;
    lastEntries.TerminalEncoding = text::Encoding::RawBytes;
    QTest::newRow("last entry of every list, drawn port at the top") << lastEntries;
}

void TestSettingsDialog::givenValuesShowAndComeBackUnchanged()
{
    QFETCH(DialogSettings, given);
    open(given);
    TConfigForm *d = m_dialog.get();
    QCOMPARE(d->ComboBox4->currentText(), kDataBitsEntries[given.framing.dataBits]);
    QCOMPARE(d->ComboBox3->currentText(), kStopBitsEntries[given.framing.stopBits]);
    QCOMPARE(d->ComboBox5->currentText(), kParityEntries[given.framing.parity]);
    QCOMPARE(d->ComboBox6->currentText(), kFlowControlEntries[given.framing.flowControl]);
    QCOMPARE(d->Edit1->text(), QString::number(given.MaxSockNum));
    QCOMPARE(d->Edit2->text(), QString::number(given.StartClientPort));
    QCOMPARE(d->CheckBox4->isChecked(), given.RndFlag);
    QCOMPARE(d->Edit2->isEnabled(), !given.RndFlag);
    QCOMPARE(d->CheckBox1->isChecked(), given.OnlyReceive);
    QCOMPARE(d->ReplayScreenBox->isChecked(), given.ReplayScreen);
    QCOMPARE(d->CheckBox3->isChecked(), given.AutoSave);
    QCOMPARE(d->CaptureLineTimeStampsBox->isChecked(), given.CaptureLineTimeStamps);
    QCOMPARE(d->CursorGuardBox->isChecked(), given.CursorGuard);
    QCOMPARE(d->TerminalEncodingBox->currentText(), kTerminalEncodingCaptions[encodingIndex(given.TerminalEncoding)]);

    QCOMPARE(clickOk(), QString());
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Accepted));
    QCOMPARE(m_back.order, (QStringList{"look", "first port", "confirmed"}));
    QVERIFY(m_back.settings);
    QCOMPARE(*m_back.settings, given);
    QCOMPARE(m_back.firstPort, given.StartClientPort);
}

void TestSettingsDialog::operatorsChoicesComeBack_data()
{
    QTest::addColumn<QList<int>>("lists");        // entries chosen: data bits, stop bits, parity, flow
    QTest::addColumn<QString>("clients");         // typed into Edit1
    QTest::addColumn<QString>("firstPort");       // typed into Edit2
    QTest::addColumn<QStringList>("boxesClicked");
    QTest::addColumn<int>("encoding");            // entry chosen in the encoding list
    QTest::addColumn<DialogSettings>("expected");

    DialogSettings expected = withoutRandomPort();
    QTest::newRow("nothing changed") << QList<int>{0, 0, 0, 0} << "20" << "7000" << QStringList() << 0 << expected;

    expected = withoutRandomPort();
    expected.framing = {2, 1, 2, 1};
    QTest::newRow("6 data bits, 2 stop bits, even parity, RTS/CTS")
        << QList<int>{2, 1, 2, 1} << "20" << "7000" << QStringList() << 0 << expected;

    expected = withoutRandomPort();
    expected.framing = {3, 0, 1, 2};
    expected.TerminalEncoding = text::Encoding::Utf8;
    QTest::newRow("5 data bits, odd parity, XON/XOFF, UTF-8")
        << QList<int>{3, 0, 1, 2} << "20" << "7000" << QStringList() << 1 << expected;

    expected = withoutRandomPort();
    expected.framing = {1, 0, 4, 0};
    expected.TerminalEncoding = text::Encoding::RawBytes;
    QTest::newRow("7 data bits, space parity, raw bytes")
        << QList<int>{1, 0, 4, 0} << "20" << "7000" << QStringList() << 2 << expected;

    expected = withoutRandomPort();
    expected.MaxSockNum = 50;
    expected.StartClientPort = 8000;
    QTest::newRow("blanks around the numbers") << QList<int>{0, 0, 0, 0} << " 50 " << " 8000 " << QStringList()
                                               << 0 << expected;

    expected = withoutRandomPort();
    expected.MaxSockNum = 100;
    expected.StartClientPort = 65436;
    QTest::newRow("last session port is 65535") << QList<int>{0, 0, 0, 0} << "100" << "65436" << QStringList()
                                                << 0 << expected;

    expected = withoutRandomPort();
    expected.OnlyReceive = true;
    expected.ReplayScreen = true;
    expected.AutoSave = true;
    expected.CaptureLineTimeStamps = true;
    expected.CursorGuard = false;
    QTest::newRow("every option turned over")
        << QList<int>{0, 0, 0, 0} << "20" << "7000"
        << QStringList{"CheckBox1", "ReplayScreenBox", "CheckBox3", "CaptureLineTimeStampsBox", "CursorGuardBox"} << 0
        << expected;

    expected = withoutRandomPort();
    QTest::newRow("an option clicked twice") << QList<int>{0, 0, 0, 0} << "20" << "7000"
                                             << QStringList{"CheckBox1", "CheckBox1"} << 0 << expected;
}

void TestSettingsDialog::operatorsChoicesComeBack()
{
    QFETCH(QList<int>, lists);
    QFETCH(QString, clients);
    QFETCH(QString, firstPort);
    QFETCH(QStringList, boxesClicked);
    QFETCH(int, encoding);
    QFETCH(DialogSettings, expected);

    DialogSettings start = withoutRandomPort();
    start.framing = {1, 1, 1, 1};   // away from what each row picks, so every pick moves a list
    start.TerminalEncoding = text::Encoding::RawBytes;
    open(start);
    TConfigForm *d = m_dialog.get();
    select(d->ComboBox4, lists[0]);
    select(d->ComboBox3, lists[1]);
    select(d->ComboBox5, lists[2]);
    select(d->ComboBox6, lists[3]);
    select(d->TerminalEncodingBox, encoding);
    typeInto(d->Edit1, clients);
    typeInto(d->Edit2, firstPort);
    for (const QString &name : boxesClicked) {
        auto *box = d->findChild<QCheckBox *>(name);
        QVERIFY2(box, qPrintable(name));
        clickBox(box);
    }

    QCOMPARE(clickOk(), QString());
    QVERIFY(!d->isVisible());
    QVERIFY(m_back.settings);
    QCOMPARE(*m_back.settings, expected);
}

// "随机" clicked on draws a first port (10000 plus a number below 9999) and locks its field;
// clicked off, the field opens with the drawn number in it. OK hands back what is shown.
void TestSettingsDialog::randomFirstPortIsDrawnAndHandedBack()
{
    open(withoutRandomPort());
    TConfigForm *d = m_dialog.get();
    clickBox(d->CheckBox4);
    QVERIFY(d->CheckBox4->isChecked());
    QVERIFY(!d->Edit2->isEnabled());
    const int drawn = d->Edit2->text().toInt();
    QVERIFY2(drawn >= 10000 && drawn < 19999, qPrintable(d->Edit2->text()));
    QCOMPARE(clickOk(), QString());
    QVERIFY(m_back.settings);
    QVERIFY(m_back.settings->RndFlag);
    QCOMPARE(m_back.settings->StartClientPort, drawn);

    showAgain();
    clickBox(d->CheckBox4);
    QVERIFY(!d->CheckBox4->isChecked());
    QVERIFY(d->Edit2->isEnabled());
    QCOMPARE(d->Edit2->text(), QString::number(drawn));
    QCOMPARE(clickOk(), QString());
    QVERIFY(m_back.settings);
    QVERIFY(!m_back.settings->RndFlag);
    QCOMPARE(m_back.settings->StartClientPort, drawn);
}

void TestSettingsDialog::refusedNumberHandsBackOnlyWhatWasTakenBeforeIt_data()
{
    QTest::addColumn<QString>("firstPort");
    QTest::addColumn<QString>("clients");
    QTest::addColumn<QString>("said");         // part of what the message box says
    QTest::addColumn<QStringList>("handedBack");
    const QStringList lookOnly{"look"};
    const QStringList lookAndPort{"look", "first port"};
    QTest::newRow("letters for the first port") << "abc" << "20" << "'abc' is not a valid integer value" << lookOnly;
    QTest::newRow("first port zero") << "0" << "20" << "1到65535" << lookOnly;
    QTest::newRow("letters for the clients") << "8100" << "abc" << "'abc' is not a valid integer value" << lookAndPort;
    QTest::newRow("more clients than the table holds") << "8100" << "101" << "1到100" << lookAndPort;
    QTest::newRow("session ports past 65535") << "65500" << "100" << "65599" << lookAndPort;
}

// The look takes effect and the first port is taken before a number after them is refused;
// nothing is confirmed and the dialog stays open.
void TestSettingsDialog::refusedNumberHandsBackOnlyWhatWasTakenBeforeIt()
{
    QFETCH(QString, firstPort);
    QFETCH(QString, clients);
    QFETCH(QString, said);
    QFETCH(QStringList, handedBack);
    open(withoutRandomPort());
    TConfigForm *d = m_dialog.get();
    typeInto(d->Edit2, firstPort);
    typeInto(d->Edit1, clients);
    const QString shown = clickOk();
    QVERIFY2(shown.contains(said), qPrintable(shown));
    QVERIFY(d->isVisible());
    QCOMPARE(m_back.order, handedBack);
    if (m_back.firstPort)
        QCOMPARE(*m_back.firstPort, firstPort.toInt());
    d->reject();
}

// Escape closes the dialog with nothing handed back; what was typed stays for the next showing.
void TestSettingsDialog::closingWithoutOkHandsBackNothing()
{
    open(withoutRandomPort());
    TConfigForm *d = m_dialog.get();
    typeInto(d->Edit1, QStringLiteral("5"));
    clickBox(d->CheckBox1);
    QTest::keyClick(d->Edit1, Qt::Key_Escape);
    QVERIFY(!d->isVisible());
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QCOMPARE(m_back.order, QStringList());
    showAgain();
    QCOMPARE(d->Edit1->text(), QStringLiteral("5"));
    QVERIFY(d->CheckBox1->isChecked());
    d->reject();
}

// The font and colour dialogs start on the look they are given (the text colour on the one
// chosen before it in this showing); what is accepted in them comes back with OK, and a new
// showing starts with nothing chosen.
void TestSettingsDialog::chosenLookComesBackAndDialogsStartOnTheCurrentOne()
{
    QFont current(QStringLiteral("DejaVu Sans Mono"));
    current.setPointSize(13);
    m_dialog->setLookSource([current] { return TerminalLook{current, QColor(1, 2, 3), QColor(4, 5, 6)}; });
    open(withoutRandomPort());
    TConfigForm *d = m_dialog.get();

    QFont fontStart;
    whenModal<QFontDialog>([&fontStart](QFontDialog *fonts) {
        fontStart = fonts->currentFont();
        QFont chosen(QStringLiteral("DejaVu Sans Mono"));
        chosen.setPointSize(17);
        fonts->setCurrentFont(chosen);
        fonts->accept();
    });
    QTest::mouseClick(d->Button3, Qt::LeftButton);
    QCOMPARE(fontStart.family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(fontStart.pointSize(), 13);

    QList<QColor> colourStarts;
    const auto answerColour = [&colourStarts](const QColor &chosen) {
        whenModal<QColorDialog>([&colourStarts, chosen](QColorDialog *colours) {
            colourStarts << colours->currentColor();
            if (!chosen.isValid()) {
                colours->reject();
                return;
            }
            colours->setCurrentColor(chosen);
            colours->accept();
        });
    };
    answerColour(QColor(16, 16, 16));
    QTest::mouseClick(d->TextColourButton, Qt::LeftButton);
    answerColour(QColor());   // cancelled: the colour chosen before stays
    QTest::mouseClick(d->TextColourButton, Qt::LeftButton);
    answerColour(QColor(0, 64, 0));
    QTest::mouseClick(d->Button4, Qt::LeftButton);
    QCOMPARE(colourStarts, (QList<QColor>{QColor(1, 2, 3), QColor(16, 16, 16), QColor(4, 5, 6)}));

    QCOMPARE(clickOk(), QString());
    QCOMPARE(m_back.order, (QStringList{"look", "first port", "confirmed"}));
    for (const std::optional<ChosenLook> &look : {m_back.look, m_back.confirmedLook}) {
        QVERIFY(look && look->font && look->textColour && look->backgroundColour);
        QCOMPARE(look->font->family(), QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(look->font->pointSize(), 17);
        QCOMPARE(*look->textColour, QColor(16, 16, 16));
        QCOMPARE(*look->backgroundColour, QColor(0, 64, 0));
    }

    showAgain();
    QCOMPARE(clickOk(), QString());
    QVERIFY(m_back.confirmedLook);
    QVERIFY(!m_back.confirmedLook->font && !m_back.confirmedLook->textColour && !m_back.confirmedLook->backgroundColour);
}

QTEST_MAIN(TestSettingsDialog)
// Enter after one of the look's dialogs closes is the dialog's OK, not that button again.
void TestSettingsDialog::enterAfterAColourDialogIsOk()
{
    open(withoutRandomPort());
    TConfigForm *d = m_dialog.get();
    int opened = 0;
    whenModal<QColorDialog>([&opened](QColorDialog *colours) {
        ++opened;
        colours->reject();
    });
    QTest::mouseClick(d->Button4, Qt::LeftButton);
    QCOMPARE(opened, 1);
    d->Button4->setFocus();   // where the click leaves the focus
    QTest::keyClick(d->Button4, Qt::Key_Return);
    QCOMPARE(opened, 1);
    QTRY_VERIFY(!d->isVisible());   // OK took it
}

// Tab visits the groups as they stand (serial, server, system, who may join, then OK), and
// within a group its controls row by row, left to right.
void TestSettingsDialog::tabGoesInReadingOrder()
{
    open(withoutRandomPort());
    TConfigForm *d = m_dialog.get();
    const QList<QWidget *> groups{d->GroupBox2, d->GroupBox3, d->GroupBox1, d->AccessGroup};
    const auto groupOf = [&groups](QWidget *w) {
        for (qsizetype i = 0; i < groups.size(); ++i)
            if (groups.at(i)->isAncestorOf(w))
                return int(i);
        return int(groups.size());   // OK
    };
    QWidget *first = d->ComboBox4;   // data bits, the first field
    first->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), first);
    QStringList visited{first->objectName()};
    QWidget *previous = first;
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (now == first)
            break;
        visited << now->objectName();
        const QString path = visited.join(QStringLiteral(" > "));
        QVERIFY2(groupOf(now) >= groupOf(previous), qPrintable(path));
        if (groupOf(now) == groupOf(previous)) {
            const QRect a(previous->mapTo(d, QPoint()), previous->size());
            const QRect b(now->mapTo(d, QPoint()), now->size());
            const bool sameRow = b.center().y() >= a.top() && b.center().y() <= a.bottom();
            QVERIFY2(sameRow ? b.left() > a.left() : b.top() > a.center().y(), qPrintable(path));
        }
        previous = now;
    }
    QCOMPARE(visited.last(), QStringLiteral("Button1"));
}

#include "tst_settingsdialog.moc"
