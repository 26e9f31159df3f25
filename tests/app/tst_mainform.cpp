// The main window and the other windows of one instance, offscreen, with the settings
// folder redirected to a fresh temporary one for every test.
#include "app/MainWindow.h"
#include "app/SendWindow.h"
#include "../support/message_boxes.h"
#include "../support/window_parts.h"
#include "windows/Fonts.h"
#include "app/Instance.h"
#include "app/SplitterBar.h"
#include "app/StatusBar.h"
#include "components/ComPort.h"
#include "server/SharingHost.h"
#include "windows/ClientListForm.h"
#include "termview/TerminalView.h"
#include "windows/SettingsDialog.h"
#include "windows/HintWindow.h"

#include <QMessageBox>
#include <QTimer>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QColorDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QHeaderView>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryFile>

#include <functional>

#include <memory>

// Drives whole application instances through their real widgets and checks three places against
// each other: what the widgets show, the shared State, and the settings file on disk. A test first
// prepares the file if it needs one, then calls start(), looks widgets up by object name and
// clicks or types as a user would. The order matters because the checks right after start()
// already expect the stored values to be in place. Tests about persistence run one instance in an
// inner block, so that it is destroyed before a second one reads what the first stored. init()
// gives each test its own settings folder, and main() supplies a screen big enough for the window.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstStartGivesDefaults();
    void everyStoredValueSurvivesCloseAndRestart();
    void storedSettingsReachTheDialog();
    void emptyValuesBehaveAsAbsent();
    void malformedValueIsSkippedAndReadingGoesOn_data();
    void malformedValueIsSkippedAndReadingGoesOn();
    void unreadableReadOnlySwitchCountsAsOn();
    void unwritableSettingsStillClose();
    void dialogOkAppliesAndStoresTheLook();
    void dialogClosedWithoutOkChangesNothing();
    void dialogOkWithLettersShowsTheErrorAndStaysOpen();
    void textColourSetByTheHostIsWhatCloseStores();
    void logLineFollowsTheLocale_data();
    void logLineFollowsTheLocale();
    void modeSwitchShowsExactlyOneGroup_data();
    void modeSwitchShowsExactlyOneGroup();
    void configurationPanelHidesAndShows();
    void logButtonsToggleOnePanel();
    void statusTextTakesTheRoomTheOthersLeave();
    void cutStatusTextIsWholeInThePanelsHint();
    void configurationControlsHaveTheirRoom_data();
    void configurationControlsHaveTheirRoom();
    void helpWindowClosesWithItsButtonAndFillsItsRoom_data();
    void helpWindowClosesWithItsButtonAndFillsItsRoom();
    void minimiseWithoutNotificationAreaMinimises();
    void notificationIconAnswersAfterItsOwnHandling_data();
    void notificationIconAnswersAfterItsOwnHandling();
    void clientListDocksAtTheRightEdge();
    void clientListShowsAWholeRowAtItsSize();

    void firstWindowShowsTheWholeTerminal_data();
    void firstWindowShowsTheWholeTerminal();
    void windowGrowsForALargerFont();
    void fontDialogOffersFixedPitchFontsOnly();
    void textColourIsChosenInTheDialog();
    void cursorGuardIsStoredLikeTheOtherOptions_data();
    void cursorGuardIsStoredLikeTheOtherOptions();

private:
    // The caller owns the instance. Pointers taken from it, such as MainForm and ConfigForm, are
    // used only while it lives.
    std::unique_ptr<VarnexInstance> start();
    // Takes the lines that follow the [General] header, each ended by a newline. Call it before
    // start(), since an instance already running has read its settings.
    void writeSettingsFile(const QByteArray &iniBody);
    // Must name the same file the application's own QSettings resolves to under the path set in
    // init(). Otherwise prepared values would go unread and the checks that no file exists would
    // prove nothing.
    QString settingsFile() const { return m_dir->path() + QStringLiteral("/Varnex/Settings.conf"); }

    // Held by pointer so that init() can replace it for each test; destroying it removes the
    // folder and the settings in it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// The terminal shows its whole screen: 80 columns beside its scroll bar, 25 rows, and no
// sideways scroll bar.
// A status report as a user meets one: telnet sharing started towards `host` at a port that is
// neither a number nor a service, which fails at once. Its error box is closed; the status
// text it reported is returned.
QString reportFailedTelnetStart(TMainForm *w, const QString &host)
{
    // Telnet sharing mode has to be chosen first, because its fields and start button belong to
    // the group this mode shows.
    part<QRadioButton>(w, "RadioButton3")->click();
    part<QLineEdit>(w, "Edit5")->setText(host);
    // The port text cannot be resolved, so the failure needs no network and no waiting for a
    // connection to time out.
    part<QLineEdit>(w, "Edit6")->setText(QStringLiteral("no-such-service"));
    part<QPushButton>(w, "Button6")->click();
    // Deals with the error box the failed start raises, so that it does not stay open over the
    // window for the rest of the test.
    takeMessageBox();
    return part<StatusBar>(w, "SB1")->panelText(0);
}

// Columns must match exactly, while extra rows are accepted, since a window may be taller than the
// screen it shows. isHidden() asks whether the bar itself was hidden, whatever the state of its
// parents. A missing bar gives false before it is dereferenced.
bool showsWholeTerminal(TerminalView *view)
{
    auto *sideways = view->findChild<QScrollBar *>(QStringLiteral("sidewaysScrollBar"));
    return view->visibleColumns() == TerminalView::kColumns && view->visibleRows() >= TerminalView::kRows
        && sideways && sideways->isHidden();
}

// Text for failure messages, so that a failed size check shows the numbers behind it. Each arg()
// fills the lowest marker left, so the calls must keep the order of the text: columns, rows, cell
// size, view size.
QString describe(TerminalView *view)
{
    return QStringLiteral("%1 columns, %2 rows of cells %3x%4 in %5x%6")
        .arg(view->visibleColumns()).arg(view->visibleRows())
        .arg(view->cellSize().width()).arg(view->cellSize().height())
        .arg(view->width()).arg(view->height());
}

} // namespace

// Qt Test runs this once, before the first init(), so the fallbacks are in place before any window
// measures its text.
void TestMainForm::initTestCase()
{
    installFontFallbacks();
}

// Runs before each test function and again before each data row, so rows do not see one another's
// settings either.
void TestMainForm::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    // A failed check in init() keeps the test itself from running, so no test goes on with a
    // folder that could not be made.
    QVERIFY(m_dir->isValid());
    // setPath() has no effect on QSettings objects that already exist, so it must come before
    // start().
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
    // logLineFollowsTheLocale changes the default locale of the whole process. Setting it back
    // here keeps the other tests independent of the order they run in.
    QLocale::setDefault(QLocale::c());
}

// Runs after the test function has returned, when the instances it held as locals are already
// gone, so the folder is removed after its last user.
void TestMainForm::cleanup()
{
    m_dir.reset();
}

// Settings are read by the time this returns, which is why the tests can check State and the
// widgets at once. The settings folder does not come from the argument here; it follows from the
// path set in init().
std::unique_ptr<VarnexInstance> TestMainForm::start()
{
    return std::make_unique<VarnexInstance>(QCoreApplication::applicationDirPath());
}

void TestMainForm::writeSettingsFile(const QByteArray &iniBody)
{
    // QFile does not create folders, so the one holding the settings file has to exist before the
    // open.
    QDir().mkpath(m_dir->path() + QStringLiteral("/Varnex"));
    QFile file(settingsFile());
    // In a helper, a failed check returns from the helper only; the test is marked as failed but
    // its next lines still run.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // QSettings reads keys without a group from the [General] section. The file is closed when the
    // function returns, so a later start() finds it complete.
    file.write("[General]\n" + iniBody);
}

// No settings file is written, so these are the values the program supplies itself. Other tests
// rely on the same defaults when they check that a bad or empty value was passed over.
void TestMainForm::firstStartGivesDefaults()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    QCOMPARE(w->windowTitle(), QStringLiteral("Varnex V1.1版"));
    QVERIFY(part<QComboBox>(w, "ComboBox1")->currentText().startsWith(QStringLiteral("COM1 (")));   // and the device it stands for
    QCOMPARE(part<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("9600"));
    QCOMPARE(part<QLineEdit>(w, "Edit1")->text(), QStringLiteral("6669"));
    QCOMPARE(part<QLineEdit>(w, "Edit2")->text(), QStringLiteral("6669"));
    QCOMPARE(part<QLineEdit>(w, "Edit4")->text(), QStringLiteral("6669"));
    QCOMPARE(part<QLineEdit>(w, "Edit6")->text(), QStringLiteral("23"));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->backgroundColour(), QColor(0, 0, 128));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().family(), QStringLiteral("Courier"));
    // A first start sets the size in pixels. Where a settings file exists the tests expect 12
    // points instead, so the two cases have to be checked through different font properties.
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().pixelSize(), 20);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->textColour(), QColor(192, 192, 192));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), QStringLiteral("提示："));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(1), QStringLiteral("无存盘文件"));
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(2), QStringLiteral("连接时间："));
    QVERIFY(part<StatusBar>(w, "SB1")->panelText(3).startsWith(QStringLiteral("系统时间：")));
    // The label is there from the start, but the time behind it may come a little later. The check
    // waits up to three seconds for the panel to grow longer than its label.
    QTRY_VERIFY_WITH_TIMEOUT(part<StatusBar>(w, "SB1")->panelText(3).size() > QStringLiteral("系统时间：").size(), 3000);
    QCOMPARE(app->State.MaxSockNum, 20);
    QVERIFY(app->State.RndFlag);
    QVERIFY(!app->State.OnlyReceive);
    QVERIFY(!app->State.AutoSave);
    // "Random" is on by default: the dialog drew the first session port.
    const int drawn = app->ConfigForm->Edit2->text().toInt();
    // The range is half open: 10000 up to 19998 passes, 19999 does not.
    QVERIFY2(drawn >= 10000 && drawn < 19999, qPrintable(app->ConfigForm->Edit2->text()));
    // While the port is drawn at random the field only displays it and cannot be edited;
    // everyStoredValueSurvivesCloseAndRestart covers the opposite case.
    QVERIFY(!app->ConfigForm->Edit2->isEnabled());
    QCOMPARE(app->State.StartClientPort, drawn);
    QCOMPARE(part<QPlainTextEdit>(w, "LogInfo")->toPlainText(), QString());
    // Starting alone must leave no file behind, otherwise the next start would no longer count as
    // a first one.
    QVERIFY(!QFile::exists(settingsFile()));
}

// Sets values that differ from the defaults, closes, checks the raw file and then a second
// instance. A value that was lost on the way would come back as its default and fail the
// comparison.
void TestMainForm::everyStoredValueSurvivesCloseAndRestart()
{
    {
        auto app = start();
        TMainForm *w = app->MainForm;
        // The list counts from 0 while the port names count from 1: index 3 is stored as "3" and
        // comes back as COM4.
        part<QComboBox>(w, "ComboBox1")->setCurrentIndex(3);
        part<QComboBox>(w, "ComboBox2")->setCurrentText(QStringLiteral("115200"));
        part<QLineEdit>(w, "Edit1")->setText(QStringLiteral("7001"));
        part<QLineEdit>(w, "Edit2")->setText(QStringLiteral("7002"));
        part<QLineEdit>(w, "Edit3")->setText(QStringLiteral("router-lab.example"));
        part<QLineEdit>(w, "Edit4")->setText(QStringLiteral("7004"));
        part<QLineEdit>(w, "Edit5")->setText(QStringLiteral("10.1.2.3, 4"));   // a comma must not turn it into a list
        part<QLineEdit>(w, "Edit6")->setText(QStringLiteral("2323"));
        part<TerminalView>(w, "TTDisp")->setTextColour(Qt::red);
        part<TerminalView>(w, "TTDisp")->setBackgroundColour(QColor(1, 2, 3));
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPointSize(14);
        part<TerminalView>(w, "TTDisp")->setFont(font);
        app->State.RndFlag = false;
        // Closing the main window is what writes the file, so the stored values can be read only
        // after this line.
        QVERIFY(w->close());
    }
    QSettings stored(settingsFile(), QSettings::IniFormat);
    // QSettings reads an unquoted value with commas as a string list. Requiring the string type
    // for each key shows that the comma in the Edit5 text was stored properly quoted.
    for (const QString &key : stored.allKeys())
        QCOMPARE(stored.value(key).typeId(), int(QMetaType::QString));
    QCOMPARE(stored.value("ComNum").toString(), QStringLiteral("3"));
    // Colours are stored as one decimal number with red in the lowest byte, then green, then blue.
    // Pure red is therefore 255, not 16711680.
    QCOMPARE(stored.value("ForeColor").toString(), QStringLiteral("255"));
    // The shifts bind tighter than the ors: 1 + 2 * 256 + 3 * 65536 = 197121.
    QCOMPARE(stored.value("BackColor").toString(), QString::number(1 | 2 << 8 | 3 << 16));
    QCOMPARE(stored.value("RndFlag").toString(), QStringLiteral("0"));
    QCOMPARE(stored.value("ComDevice").toString(), QString());   // COMn, not a device by its path
    // The exact count catches a key that close begins to write or stops writing. Change it
    // together with the set of stored values.
    QCOMPARE(stored.allKeys().size(), 14);

    // The first instance ended with its block, so everything checked from here on comes from the
    // file.
    auto app = start();
    TMainForm *w = app->MainForm;
    QVERIFY(part<QComboBox>(w, "ComboBox1")->currentText().startsWith(QStringLiteral("COM4 (")));
    QCOMPARE(part<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("115200"));
    QCOMPARE(part<QLineEdit>(w, "Edit1")->text(), QStringLiteral("7001"));
    QCOMPARE(part<QLineEdit>(w, "Edit2")->text(), QStringLiteral("7002"));
    QCOMPARE(part<QLineEdit>(w, "Edit3")->text(), QStringLiteral("router-lab.example"));
    QCOMPARE(part<QLineEdit>(w, "Edit4")->text(), QStringLiteral("7004"));
    QCOMPARE(part<QLineEdit>(w, "Edit5")->text(), QStringLiteral("10.1.2.3, 4"));
    QCOMPARE(part<QLineEdit>(w, "Edit6")->text(), QStringLiteral("2323"));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->textColour(), QColor(Qt::red));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->backgroundColour(), QColor(1, 2, 3));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().pointSize(), 14);
    // This flag was changed in State directly, without the dialog. After the restart both the
    // check box and the enabled port field must follow it.
    QVERIFY(!app->State.RndFlag);
    QVERIFY(!app->ConfigForm->CheckBox4->isChecked());
    QVERIFY(app->ConfigForm->Edit2->isEnabled());
}

// Follows values from the file into State, the dialog and the serial port. The port settings are
// stored as list positions, not as the values themselves.
void TestMainForm::storedSettingsReachTheDialog()
{
    // OnlyReceive=2 checks that a number other than 1 also counts as on. Among the list positions,
    // ComDataBit=2 selects the entry "6" and ComStopBit=1 the entry "2".
    writeSettingsFile("MaxSockNum=150\nStartClientPort=8000\nOnlyReceive=2\nAutoSave=1\nRndFlag=0\n"
                      "ComDataBit=2\nComStopBit=1\nComParitBit=2\nComFlowBit=1\n");
    auto app = start();
    QCOMPARE(app->State.MaxSockNum, 20);   // more than the 100 the table holds: skipped, and the log says so
    QVERIFY(part<QPlainTextEdit>(app->MainForm, "LogInfo")->toPlainText().contains(QStringLiteral("MaxSockNum")));
    QCOMPARE(app->State.StartClientPort, 8000);
    QVERIFY(app->State.OnlyReceive);
    QVERIFY(app->State.AutoSave);
    QVERIFY(!app->State.RndFlag);
    TConfigForm *d = app->ConfigForm;
    QCOMPARE(d->ComboBox4->currentText(), QStringLiteral("6"));
    QCOMPARE(d->ComboBox3->currentText(), QStringLiteral("2"));
    QCOMPARE(d->ComboBox5->currentText(), QStringLiteral("偶校验"));
    QCOMPARE(d->ComboBox6->currentText(), QStringLiteral("硬件流控"));
    // The dialog shows the limit in force, not the refused 150 from the file.
    QCOMPARE(d->Edit1->text(), QStringLiteral("20"));
    QCOMPARE(d->Edit2->text(), QStringLiteral("8000"));
    QVERIFY(d->Edit2->isEnabled());
    QVERIFY(d->CheckBox1->isChecked());
    QVERIFY(d->CheckBox3->isChecked());
    // Asks the serial port itself, through the engine that holds it. The dialog's OK has not been
    // pressed yet, so this shows that start-up alone carries the stored framing to the port.
    const SerialFraming framing =
        part<SharingHost>(app->MainForm, "Sharing")->run([](SharingEngine &engine) { return engine.serialPort()->framing(); });
    QCOMPARE(framing.dataBits, QSerialPort::Data6);
    QCOMPARE(framing.stopBits, QSerialPort::TwoStop);
    QCOMPARE(framing.parity, QSerialPort::EvenParity);
    QCOMPARE(framing.flowControl, QSerialPort::HardwareControl);
    // The dialog's OK writes the flag back as "1" (with a client limit it accepts).
    d->Edit1->setText(QStringLiteral("100"));
    d->Button1->click();
    // A fresh QSettings object reads the result. The "2" that was read as on has been written back
    // in the normal form "1".
    QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value("OnlyReceive").toString(), QStringLiteral("1"));
}

// A key with nothing after the equals sign must give the default and no complaint, unlike the
// malformed values in the next test.
void TestMainForm::emptyValuesBehaveAsAbsent()
{
    // Builds one line such as "ComNum=" for each key. A new setting that should follow the same
    // rule belongs in this list.
    QByteArray body;
    for (const char *name : {"MaxSockNum", "StartClientPort", "OnlyReceive", "AutoSave", "RndFlag", "ComNum",
                             "ComBaud", "SerPort", "CliPort", "SerAddr", "TelnetSerPort", "TelnetSerAddr",
                             "TelnetPortNum", "BackColor", "ForeColor", "FontName", "FontSize", "ComDataBit",
                             "ComStopBit", "ComParitBit", "ComFlowBit", "CursorGuard"})
        body += QByteArray(name) + "=\n";
    writeSettingsFile(body);
    auto app = start();
    TMainForm *w = app->MainForm;
    QCOMPARE(part<QComboBox>(w, "ComboBox1")->currentIndex(), 0);
    QCOMPARE(part<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("9600"));
    QCOMPARE(part<QLineEdit>(w, "Edit1")->text(), QStringLiteral("6669"));
    QCOMPARE(part<QLineEdit>(w, "Edit6")->text(), QStringLiteral("23"));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->backgroundColour(), QColor(0, 0, 128));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->textColour(), QColor(192, 192, 192));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().family(), QStringLiteral("Courier"));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().pointSize(), 12);   // the key exists, so the size default applies
    QCOMPARE(app->State.MaxSockNum, 20);
    QVERIFY(app->State.RndFlag);
    QCOMPARE(app->ConfigForm->ComboBox4->currentIndex(), 0);
    QCOMPARE(app->ConfigForm->Edit1->text(), QStringLiteral("20"));
    QCOMPARE(part<QPlainTextEdit>(w, "LogInfo")->toPlainText(), QString());   // empty is not malformed
}

// The first column is the line put into the file, the second the key the log must name. A row
// should use a key whose default the test below checks, or else rely on the log check alone.
void TestMainForm::malformedValueIsSkippedAndReadingGoesOn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("name");
    QTest::newRow("list index past the list") << QByteArray("ComNum=16") << "ComNum";
    QTest::newRow("negative list index") << QByteArray("ComNum=-1") << "ComNum";
    QTest::newRow("letters as a number") << QByteArray("MaxSockNum=abc") << "MaxSockNum";
    // The quotes are needed: QSettings drops blanks before an unquoted value, and the number would
    // then be well formed.
    QTest::newRow("blank before the digits") << QByteArray("MaxSockNum=\" 5\"") << "MaxSockNum";
    // 0x1B58 is 7000, a usable port if the prefix were understood. Only plain decimal digits are
    // accepted.
    QTest::newRow("hex prefix") << QByteArray("StartClientPort=0x1B58") << "StartClientPort";
    // The largest signed 32-bit number is 2147483647, so this value must be refused rather than
    // cut down to some other port.
    QTest::newRow("beyond 32 bits") << QByteArray("StartClientPort=99999999999") << "StartClientPort";
    QTest::newRow("a word no flag has") << QByteArray("ReplayScreen=maybe") << "ReplayScreen";
    // 16777216 is 0x1000000, one more than the largest colour of three bytes, 0xFFFFFF.
    QTest::newRow("colour out of range") << QByteArray("BackColor=16777216") << "BackColor";
    QTest::newRow("negative colour") << QByteArray("ForeColor=-5") << "ForeColor";
    QTest::newRow("size with unit") << QByteArray("FontSize=12pt") << "FontSize";
    // QSettings splits this unquoted value at the comma and returns a string list, so the type is
    // wrong before the text is looked at.
    QTest::newRow("a list, not a string") << QByteArray("ComBaud=9600, 19200") << "ComBaud";
    // QSettings decodes the @ByteArray form by itself and hands back a byte array instead of a
    // string.
    QTest::newRow("a byte array, not a string") << QByteArray("SerAddr=@ByteArray(abc)") << "SerAddr";
    QTest::newRow("dialog list past its end") << QByteArray("ComDataBit=4") << "ComDataBit";
    QTest::newRow("dialog flag malformed") << QByteArray("RndFlag=sometimes") << "RndFlag";
}

// One body serves all rows: it checks the defaults of many keys, although only one was bad. The
// other keys among them are absent from the file and so have their defaults anyway.
void TestMainForm::malformedValueIsSkippedAndReadingGoesOn()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, name);
    // Good values before and after the bad one, in the order they are read.
    writeSettingsFile(line + "\nAutoSave=1\nTelnetPortNum=2323\nComFlowBit=2\n");
    auto app = start();
    TMainForm *w = app->MainForm;
    QCOMPARE(part<QComboBox>(w, "ComboBox1")->currentIndex(), 0);
    QCOMPARE(part<QComboBox>(w, "ComboBox2")->currentText(), QStringLiteral("9600"));
    QCOMPARE(part<QLineEdit>(w, "Edit3")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(app->State.MaxSockNum, 20);
    QVERIFY(!app->State.OnlyReceive);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->backgroundColour(), QColor(0, 0, 128));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->textColour(), QColor(192, 192, 192));
    // Random drawing is on by default, so a malformed RndFlag leaves it on. For a flag whose
    // default is off, such as AutoSave, the good line in the file shows that reading still works.
    QVERIFY(app->ConfigForm->CheckBox4->isChecked());
    QCOMPARE(app->ConfigForm->ComboBox4->currentIndex(), 0);
    // Reading went on past the bad value.
    QVERIFY(app->State.AutoSave);
    QCOMPARE(part<QLineEdit>(w, "Edit6")->text(), QStringLiteral("2323"));
    // The size is 12 points in these rows, all of which have a settings file, where a first start
    // without one uses 20 pixels.
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().pointSize(), 12);
    QCOMPARE(app->ConfigForm->ComboBox6->currentIndex(), 2);
    const QString log = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    // Both parts are required: the notice shows that something was skipped, the key tells the user
    // which line to mend.
    QVERIFY2(log.contains(QStringLiteral("设置中的无效值已忽略：")) && log.contains(name), qPrintable(log));
}

// A read-only switch that cannot be read counts as on: a restriction never falls back to none.
void TestMainForm::unreadableReadOnlySwitchCountsAsOn()
{
    writeSettingsFile("OnlyReceive=maybe\n");
    auto app = start();
    // This switch is off on a first start, so the rule for other malformed values, falling back to
    // the default, would lift the restriction here.
    QVERIFY(app->State.OnlyReceive);
    // The value is reported like any other malformed one, although the result is on rather than
    // the default.
    const QString log = part<QPlainTextEdit>(app->MainForm, "LogInfo")->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("设置中的无效值已忽略：")) && log.contains(QStringLiteral("OnlyReceive")), qPrintable(log));
}

// A failure to store must not trap the user in the program: the window still has to close.
void TestMainForm::unwritableSettingsStillClose()
{
    writeSettingsFile("SerPort=1234\n");
    QFile::setPermissions(settingsFile(), QFileDevice::ReadOwner);
    // The folder is locked as well as the file, because a writer could otherwise put a new file in
    // place of the old one. The execute right stays, since without it the settings inside could
    // not be read either.
    QFile::setPermissions(m_dir->path() + QStringLiteral("/Varnex"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    auto app = start();
    QCOMPARE(part<QLineEdit>(app->MainForm, "Edit1")->text(), QStringLiteral("1234"));
    app->MainForm->show();
    QVERIFY(app->MainForm->close());
    QVERIFY(!app->MainForm->isVisible());
    // Gives back the write permission that the temporary folder needs for its contents to be
    // removed.
    QFile::setPermissions(m_dir->path() + QStringLiteral("/Varnex"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Checks that one press of OK changes the running view, changes State and writes the file, with no
// restart in between.
void TestMainForm::dialogOkAppliesAndStoresTheLook()
{
    auto app = start();
    TConfigForm *d = app->ConfigForm;
    // Showing the dialog clears earlier choices, so the font and colour must be chosen after this
    // line or OK would not apply them.
    d->show();
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPointSize(14);
    // Passes the font straight to the dialog, in place of picking it in a nested font dialog.
    d->chooseFont(font);
    d->chooseBackColour(QColor(0, 64, 0));
    d->Edit1->setText(QStringLiteral("50"));
    d->Button1->click();
    QVERIFY(!d->isVisible());
    TerminalView *view = part<TerminalView>(app->MainForm, "TTDisp");
    QCOMPARE(view->font().family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(view->font().pointSize(), 14);
    QCOMPARE(view->backgroundColour(), QColor(0, 64, 0));
    QCOMPARE(app->State.MaxSockNum, 50);
    QSettings stored(settingsFile(), QSettings::IniFormat);
    QCOMPARE(stored.value("FontName").toString(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(stored.value("FontSize").toString(), QStringLiteral("14"));
    // The text colour is stored although only the background was chosen. 12632256 is 192 in each
    // of the three bytes.
    QCOMPARE(stored.value("ForeColor").toString(), QStringLiteral("12632256"));   // silver, 0x00BBGGRR
    // Green is the middle byte, so 64 becomes 64 * 256 = 16384.
    QCOMPARE(stored.value("BackColor").toString(), QStringLiteral("16384"));      // green 64
    QCOMPARE(stored.value("MaxSockNum").toString(), QStringLiteral("50"));
}

// Choices and typed text have to stay inside the dialog until OK: neither State, nor the terminal,
// nor the file may show them.
void TestMainForm::dialogClosedWithoutOkChangesNothing()
{
    auto app = start();
    TConfigForm *d = app->ConfigForm;
    d->show();
    d->chooseFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    d->Edit1->setText(QStringLiteral("5"));
    // reject() is the path a dialog takes when it is closed without OK.
    d->reject();
    QCOMPARE(app->State.MaxSockNum, 20);
    QCOMPARE(part<TerminalView>(app->MainForm, "TTDisp")->font().family(), QStringLiteral("Courier"));
    QVERIFY(!QFile::exists(settingsFile()));
    d->show();   // a new showing starts with nothing chosen; the typed text stays
    QVERIFY(!d->FontChosen);
    QCOMPARE(d->Edit1->text(), QStringLiteral("5"));
    d->reject();
}

// Shows how far OK gets when one field is wrong: what was read before the bad field stays in
// State, what comes after is not applied, and nothing is stored.
void TestMainForm::dialogOkWithLettersShowsTheErrorAndStaysOpen()
{
    auto app = start();
    TConfigForm *d = app->ConfigForm;
    d->show();
    // With random drawing off, the port typed in the next line is the one that counts.
    d->CheckBox4->setChecked(false);
    d->Edit2->setText(QStringLiteral("8100"));
    d->Edit1->setText(QStringLiteral("abc"));
    QString shown;
    // The click on OK below does not return while the error box is open, so the answer has to be
    // scheduled beforehand. The timer fires inside the box's own event loop, notes the text and
    // closes it.
    QTimer::singleShot(0, [&shown] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    d->Button1->click();
    QCOMPARE(shown, QStringLiteral("'abc' is not a valid integer value"));
    QVERIFY(d->isVisible());
    QCOMPARE(app->State.StartClientPort, 8100);   // taken before the bad number was met
    // The limit keeps its old value, as the conversion failed before anything could be assigned.
    QCOMPARE(app->State.MaxSockNum, 20);
    QVERIFY(!QFile::exists(settingsFile()));
    d->reject();
}

// The colour stored at close is the terminal's current text colour, even when the remote host set
// it with an escape sequence.
void TestMainForm::textColourSetByTheHostIsWhatCloseStores()
{
    QColor hostRed;
    {
        auto app = start();
        // The sequence 31 selects red for all text that follows, so it is still the current colour
        // when the window closes.
        part<TerminalView>(app->MainForm, "TTDisp")->feed("\x1b[31mred from here on");   // and no reset follows
        hostRed = part<TerminalView>(app->MainForm, "TTDisp")->textColour();
        QVERIFY(hostRed != QColor(192, 192, 192));
        // Checks only that red outweighs the other two parts, so the exact shade in the palette
        // can change without breaking the test.
        QVERIFY(hostRed.red() > hostRed.green() && hostRed.red() > hostRed.blue());
        QVERIFY(app->MainForm->close());
    }
    auto app = start();
    // The comparison with the colour noted before closing covers the whole round trip through the
    // stored number.
    QCOMPARE(part<TerminalView>(app->MainForm, "TTDisp")->textColour(), hostRed);
}

// The patterns cover only the time stamp up to the arrow; the test adds the message itself.
void TestMainForm::logLineFollowsTheLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("day.month.year, 24 hours") << QLocale(QLocale::German, QLocale::Germany)
                                              << QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d \\d\\d:\\d\\d:\\d\\d->");
    QTest::newRow("month/day/year, 12 hours") << QLocale(QLocale::English, QLocale::UnitedStates)
                                              << QStringLiteral("^\\d{1,2}/\\d{1,2}/\\d\\d \\d{1,2}:\\d\\d:\\d\\d [AP]M->");
}

void TestMainForm::logLineFollowsTheLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, pattern);
    // Set before start(), so that the instance finds this locale whether it looks it up while
    // being built or later. init() sets it back for the next row.
    QLocale::setDefault(locale);
    auto app = start();
    TMainForm *w = app->MainForm;
    const QString status = reportFailedTelnetStart(w, QStringLiteral("127.0.0.1"));
    QVERIFY(status.startsWith(QStringLiteral("与服务器127.0.0.1连接失败：")));
    const QString line = part<QPlainTextEdit>(w, "LogInfo")->toPlainText();
    // The status contains dots from the address and may hold other characters with a meaning in
    // patterns, so it is escaped. The closing $ rules out anything after the message.
    QVERIFY2(QRegularExpression(pattern + QRegularExpression::escape(status) + u'$').match(line).hasMatch(),
             qPrintable(line));
    // section() from field 1 returns everything after the first arrow, so the log line is the time
    // stamp, the arrow and the status text unchanged.
    QCOMPARE(status, line.section(QStringLiteral("->"), 1));
    reportFailedTelnetStart(w, QStringLiteral("127.0.0.1"));
    // A second failure adds a second line. Splitting gives exactly two parts, which also shows
    // that no empty line trails the last entry.
    QCOMPARE(part<QPlainTextEdit>(w, "LogInfo")->toPlainText().split(u'\n').size(), 2);
}

// The numbers in the names do not pair up: RadioButton3 belongs to GroupBox5.
void TestMainForm::modeSwitchShowsExactlyOneGroup_data()
{
    QTest::addColumn<QString>("radio");
    QTest::addColumn<QString>("group");
    QTest::newRow("serial server") << "RadioButton1" << "GroupBox2";
    QTest::newRow("client") << "RadioButton2" << "GroupBox3";
    QTest::newRow("telnet server") << "RadioButton3" << "GroupBox5";
}

void TestMainForm::modeSwitchShowsExactlyOneGroup()
{
    QFETCH(QString, radio);
    QFETCH(QString, group);
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    // isVisible() is true only when the parents are visible too, so the group checks below mean
    // something only once the window is shown.
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // From every other mode to this one.
    for (const char *from : {"RadioButton1", "RadioButton2", "RadioButton3"}) {
        // One of the three starting modes is the target itself. Clicking a checked radio button
        // again must leave its group showing.
        w->findChild<QRadioButton *>(from)->click();
        w->findChild<QRadioButton *>(radio)->click();
        for (const char *g : {"GroupBox2", "GroupBox3", "GroupBox5"})
            QCOMPARE(w->findChild<QGroupBox *>(g)->isVisible(), group == QLatin1String(g));
    }
}

// Folds the configuration panel away and brings it back, checking the heights, the button that
// reopens it and that the mode chosen before is the one shown again.
void TestMainForm::configurationPanelHidesAndShows()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // 78 with compact fonts; the groups grow where the fonts at hand need more room.
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->height() >= 72);
    // The panel follows the height of its group with 6 pixels to spare, so the check holds
    // whatever height the fonts at hand give the group.
    QCOMPARE(part<QWidget>(w, "Panel1")->height(), part<QGroupBox>(w, "GroupBox1")->height() + 6);
    QVERIFY(part<QToolButton>(w, "BitBtn1")->isHidden());
    const QSize opened = w->size();
    QCOMPARE(part<TerminalView>(w, "TTDisp")->visibleRows(), TerminalView::kRows);
    // A mode other than the first is chosen before folding, so that unfolding has to restore the
    // choice rather than some fixed group.
    part<QRadioButton>(w, "RadioButton3")->click();

    part<QToolButton>(w, "BitBtn2")->click();
    // The casts give the list one common element type; a braced list of different pointer types
    // would not compile.
    for (QWidget *hidden : {static_cast<QWidget *>(part<QGroupBox>(w, "GroupBox1")), static_cast<QWidget *>(part<QGroupBox>(w, "GroupBox2")),
                            static_cast<QWidget *>(part<QGroupBox>(w, "GroupBox3")), static_cast<QWidget *>(part<QGroupBox>(w, "GroupBox5")),
                            part<QWidget>(w, "Panel2")})
        QVERIFY(!hidden->isVisible());
    QVERIFY(part<QToolButton>(w, "BitBtn1")->isVisible());
    // Folded, the panel is just high enough for the button that opens it again.
    QCOMPARE(part<QWidget>(w, "Panel1")->height(), part<QToolButton>(w, "BitBtn1")->height() + 2);
    QCOMPARE(part<QToolButton>(w, "BitBtn1")->x(), w->width() / 2 - 7);
    w->resize(901, 500);
    // An odd width shows the rounding: 901 / 2 is 450, less 7 gives 443. The check waits because
    // the layout may follow the resize a moment later.
    QTRY_COMPARE(part<QToolButton>(w, "BitBtn1")->x(), 901 / 2 - 7);

    part<QToolButton>(w, "BitBtn1")->click();
    QCOMPARE(part<QWidget>(w, "Panel1")->height(), part<QGroupBox>(w, "GroupBox1")->height() + 6);   // as it opened
    QVERIFY(part<QGroupBox>(w, "GroupBox1")->isVisible());
    QVERIFY(part<QGroupBox>(w, "GroupBox5")->isVisible());
    QVERIFY(!part<QGroupBox>(w, "GroupBox2")->isVisible());
    QVERIFY(!part<QGroupBox>(w, "GroupBox3")->isVisible());
    QVERIFY(part<QWidget>(w, "Panel2")->isVisible());
    QVERIFY(!part<QToolButton>(w, "BitBtn1")->isVisible());
    // At the size it opened with, the terminal shows all its rows again.
    w->resize(opened);
    QTRY_COMPARE(part<TerminalView>(w, "TTDisp")->visibleRows(), TerminalView::kRows);
}

// Three buttons control the same log panel. Whichever one is clicked, the panel and its splitter
// bar must switch together and all three buttons must change their image together.
void TestMainForm::logButtonsToggleOnePanel()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QList<QToolButton *> buttons = {part<QToolButton>(w, "ToolButton2"), part<QToolButton>(w, "ToolButton8"), part<QToolButton>(w, "ToolButton11")};
    // Icons cannot be compared directly. Copies of one icon share a cache key, so equal keys mean
    // that the buttons show the same image.
    const auto sameImageOnAll = [&] {
        return buttons[0]->icon().cacheKey() == buttons[1]->icon().cacheKey()
               && buttons[1]->icon().cacheKey() == buttons[2]->icon().cacheKey();
    };
    // Taken before the first click, while the log is hidden. The loop goes through shown, hidden
    // and shown, and this image may return only in the hidden state.
    const qint64 hiddenImage = buttons[0]->icon().cacheKey();
    for (QToolButton *b : buttons) {
        const bool wasShown = part<QGroupBox>(w, "GroupBox4")->isVisible();
        b->click();
        QCOMPARE(part<QGroupBox>(w, "GroupBox4")->isVisible(), !wasShown);
        QCOMPARE(part<SplitterBar>(w, "Splitter2")->isVisible(), !wasShown);
        QVERIFY(sameImageOnAll());
        QCOMPARE(buttons[0]->icon().cacheKey() == hiddenImage, wasShown);
    }
    // Hiding the log hides the bar above the send window as well.
    part<SendWindow>(w, "SendConfig")->show();
    // The bar is shown explicitly and the log is brought into view if needed, so the click on line
    // two below is sure to be a hiding one.
    part<SplitterBar>(w, "Splitter2")->show();
    if (!part<QGroupBox>(w, "GroupBox4")->isVisible())
        part<QToolButton>(w, "ToolButton2")->click();
    part<QToolButton>(w, "ToolButton2")->click();
    QVERIFY(!part<SplitterBar>(w, "Splitter2")->isVisible());
    // Only the bar goes away; the send window that was opened stays.
    QVERIFY(part<SendWindow>(w, "SendConfig")->isVisible());
}

// The status text, where the operator reads the client count, takes the room the other panels
// leave; they show their own texts whole. At the size the window opens with, a client count
// shows whole too.
void TestMainForm::statusTextTakesTheRoomTheOthersLeave()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    auto *bar = part<StatusBar>(w, "SB1");
    const QString count = QStringLiteral("客户端:127.0.0.1已连接。目前连接客户端数目：1");
    // Checked at the opening width and at 1001, so the panel must also adapt after a resize.
    for (int width : {w->width(), 1001}) {
        w->resize(width, w->height());
        QTRY_COMPARE(bar->width(), width);
        // The four widths have to add up exactly, with no gap and no overlap left by rounding.
        QCOMPARE(bar->panelWidth(0) + bar->panelWidth(1) + bar->panelWidth(2) + bar->panelWidth(3), width);
        QVERIFY2(bar->panelWidth(0) >= bar->widthToShow(count), qPrintable(QString::number(bar->panelWidth(0))));
        // Comparing the label's text with the full panel text shows that these three panels were
        // not shortened.
        for (int panel : {1, 2, 3})
            QCOMPARE(part<QLabel>(w, qPrintable(QStringLiteral("statusPanel%1").arg(panel)))->text(), bar->panelText(panel));
    }
}

// A status text longer than its panel: what shows fits the panel, and resting the pointer
// on the panel brings the whole text in a balloon.
void TestMainForm::cutStatusTextIsWholeInThePanelsHint()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    // Qt delivers tool tip events to active windows, so the test waits here, and again after the
    // error box, until the window is active.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The long host name becomes part of the status text and makes it wider than the panel.
    const QString text = reportFailedTelnetStart(w, QStringLiteral("console-server-in-rack-14-row-b.lab.example.org"));
    w->activateWindow();   // back from the error box
    QVERIFY(QTest::qWaitForWindowActive(w));
    // A point 10 pixels from the left at half height lies in the first panel. Going through
    // childAt() finds the label the pointer would really rest on.
    auto *panel = qobject_cast<QLabel *>(part<StatusBar>(w, "SB1")->childAt(10, part<StatusBar>(w, "SB1")->height() / 2));
    QVERIFY(panel);
    // Without this precondition the test could pass with a text that was never cut.
    QVERIFY(panel->fontMetrics().horizontalAdvance(text) > panel->width());   // too long to show whole
    QVERIFY2(panel->fontMetrics().horizontalAdvance(panel->text()) <= panel->contentsRect().width(),
             qPrintable(panel->text()));
    // The bar keeps the whole text even though its label shows a shortened one, and the hint below
    // has to match this whole text.
    QCOMPARE(part<StatusBar>(w, "SB1")->panelText(0), text);
    // Starts from a spot outside the status bar, so that the next move really enters the panel.
    QTest::mouseMove(part<TerminalView>(w, "TTDisp"));
    QTest::mouseMove(panel);
    TMyHintWindow *hint = HintWindowInstaller::install()->hintWindow();
    QTRY_VERIFY(hint->isVisible());
    QCOMPARE(hint->text(), text);
}

// Each mode shows a different group of controls, so each is measured in its own row.
void TestMainForm::configurationControlsHaveTheirRoom_data()
{
    QTest::addColumn<QString>("radio");
    QTest::newRow("serial server") << "RadioButton1";
    QTest::newRow("client") << "RadioButton2";
    QTest::newRow("telnet server") << "RadioButton3";
}

// At the default size and fonts, nothing in the configuration panel is squeezed below the
// height it needs, the mode buttons do not overlap, and the tool buttons are big enough to hit.
void TestMainForm::configurationControlsHaveTheirRoom()
{
    QFETCH(QString, radio);
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // A real click, not setChecked(), so a button too squeezed to take it would show up in the
    // next check.
    QTest::mouseClick(w->findChild<QRadioButton *>(radio), Qt::LeftButton);
    QVERIFY(w->findChild<QRadioButton *>(radio)->isChecked());
    // Listed from top to bottom as they stand in the panel, not by number, because the overlap
    // check compares each button with the one before it.
    const QList<QRadioButton *> modes{part<QRadioButton>(w, "RadioButton1"), part<QRadioButton>(w, "RadioButton3"), part<QRadioButton>(w, "RadioButton2")};
    for (int i = 0; i < modes.size(); ++i) {
        QVERIFY2(modes[i]->height() >= modes[i]->sizeHint().height(), qPrintable(modes[i]->objectName()));
        if (i > 0)
            QVERIFY(modes[i - 1]->geometry().bottom() < modes[i]->geometry().top());
        QVERIFY(part<QGroupBox>(w, "GroupBox1")->contentsRect().contains(modes[i]->geometry()));
    }
    // Finds nested children as well, so the controls inside the visible group are measured along
    // with the rest.
    for (QWidget *control : part<QWidget>(w, "Panel1")->findChildren<QWidget *>()) {
        // Skips what the chosen mode does not show, widgets without an object name, and the group
        // boxes, which are only frames around the controls.
        if (!control->isVisible() || control->objectName().isEmpty() || qobject_cast<QGroupBox *>(control))
            continue;
        if (control == part<QToolButton>(w, "BitBtn1") || control == part<QToolButton>(w, "TitleBarHelpBtn") || control->parentWidget() == part<QWidget>(w, "Panel2"))
            continue;   // small by design
        // A widget without a minimum of its own reports -1 and so passes; only controls that state
        // a needed height can fail.
        QVERIFY2(control->height() >= control->minimumSizeHint().height(),
                 qPrintable(QStringLiteral("%1 is %2 high, needs %3").arg(control->objectName())
                                .arg(control->height()).arg(control->minimumSizeHint().height())));
        if (qobject_cast<QToolButton *>(control))
            QVERIFY2(control->height() >= 16 && control->width() >= 16,
                     qPrintable(QStringLiteral("%1 is %2x%3").arg(control->objectName())
                                    .arg(control->width()).arg(control->height())));
    }
}

// Each button sits in a different group, so the second one needs its mode switched on before it
// can be clicked.
void TestMainForm::helpWindowClosesWithItsButtonAndFillsItsRoom_data()
{
    QTest::addColumn<QString>("helpButton");
    QTest::newRow("serial server group") << "BitBtn6";
    QTest::newRow("telnet server group") << "BitBtn7";
}

// The help window opens from a group's help button and closes with a button of its own,
// whatever the window manager puts in its title bar; its guide leaves no bare band below.
void TestMainForm::helpWindowClosesWithItsButtonAndFillsItsRoom()
{
    QFETCH(QString, helpButton);
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    if (helpButton == QLatin1String("BitBtn7"))
        QTest::mouseClick(part<QRadioButton>(w, "RadioButton3"), Qt::LeftButton);
    auto *help = w->findChild<QDialog *>(QStringLiteral("AboutForm"));
    QVERIFY(help);
    bool shown = false;
    bool closedByItsButton = false;
    // Starts at -1, so the range check at the end fails if the callback never measured anything.
    int bareBand = -1;
    // The click that opens the window returns only after the window has closed, so the inspection
    // is scheduled first and runs while the window is open.
    QTimer::singleShot(0, help, [&] {
        shown = help->isVisible();
        int lowest = 0;
        for (QWidget *child : help->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (child->isVisible())
                lowest = qMax(lowest, child->geometry().bottom());
        // bottom() is the last row a child covers, counted from 0, hence the extra 1: in a window
        // 500 high with the lowest child ending at 489, the band is 500 - 1 - 489 = 10.
        bareBand = help->height() - 1 - lowest;
        // Takes the last visible push button found; with none, the window is left to reject() and
        // the closing check fails.
        QPushButton *close = nullptr;
        for (QPushButton *b : help->findChildren<QPushButton *>())
            close = b->isVisible() ? b : close;
        if (close) {
            QTest::mouseClick(close, Qt::LeftButton);
            closedByItsButton = !help->isVisible();
        }
        help->reject();   // ends the showing either way, so that the test goes on
    });
    QTest::mouseClick(w->findChild<QToolButton *>(helpButton), Qt::LeftButton);
    QVERIFY(shown);
    QVERIFY(closedByItsButton);
    // A negative band would mean a child reaching below the window, and more than 20 pixels counts
    // as wasted room.
    QVERIFY2(bareBand >= 0 && bareBand <= 20, qPrintable(QString::number(bareBand)));
    QVERIFY(!help->isVisible());
}

void TestMainForm::minimiseWithoutNotificationAreaMinimises()
{
    // The test covers only desktops without an area for the icon, where hiding the window would
    // leave the user nothing to bring it back with.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        QSKIP("this desktop has a notification area");
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    part<QToolButton>(w, "BitBtn3")->click();
    QVERIFY(w->isVisible());   // never hidden without a way back
    QTRY_VERIFY(w->isMinimized());
    QVERIFY(!part<QSystemTrayIcon>(w, "TrayIcon")->isVisible());
}

// Only the right button and the double click bring the window back; the other two reasons must
// change nothing.
void TestMainForm::notificationIconAnswersAfterItsOwnHandling_data()
{
    QTest::addColumn<QSystemTrayIcon::ActivationReason>("reason");
    QTest::addColumn<bool>("bringsBack");
    QTest::newRow("right button") << QSystemTrayIcon::Context << true;
    QTest::newRow("double click") << QSystemTrayIcon::DoubleClick << true;
    QTest::newRow("single click") << QSystemTrayIcon::Trigger << false;
    QTest::newRow("middle button") << QSystemTrayIcon::MiddleClick << false;
}

// The icon reports a click from inside its own mouse handling and goes on using itself
// afterwards: the window may only hide the icon once that handling has returned.
void TestMainForm::notificationIconAnswersAfterItsOwnHandling()
{
    QFETCH(QSystemTrayIcon::ActivationReason, reason);
    QFETCH(bool, bringsBack);
    auto app = start();
    TMainForm *w = app->MainForm;
    QCOMPARE(part<QSystemTrayIcon>(w, "TrayIcon")->toolTip(), QStringLiteral("Varnex"));
    // Sets up the state the icon is meant for: window hidden, icon showing. It is built by hand,
    // so the test also runs where there is no notification area.
    w->hide();
    part<QSystemTrayIcon>(w, "TrayIcon")->show();
    bool iconThereAfterItsSignal = false;
    // Plays the icon's own mouse handling: it emits the signal and then uses the icon again. A
    // window that hid the icon directly in its slot would be caught by the reading after the emit.
    const auto iconMouseHandling = [&] {
        emit part<QSystemTrayIcon>(w, "TrayIcon")->activated(reason);
        iconThereAfterItsSignal = part<QSystemTrayIcon>(w, "TrayIcon")->isVisible();   // the handling touches the icon again
    };
    iconMouseHandling();
    QVERIFY(iconThereAfterItsSignal);
    // Still hidden here, since no event has been processed since the signal; the return has to be
    // deferred to the event loop.
    QVERIFY(!w->isVisible());
    if (bringsBack) {
        QTRY_VERIFY(w->isVisible());
        QVERIFY(!part<QSystemTrayIcon>(w, "TrayIcon")->isVisible());
    } else {
        // Delivers events already queued, so a deferred return would have happened by now and the
        // unchanged state means something.
        QCoreApplication::sendPostedEvents();
        QVERIFY(!w->isVisible());
        QVERIFY(part<QSystemTrayIcon>(w, "TrayIcon")->isVisible());
    }
}

// The sample row has a 15-character address and a five-digit port, so columns that hold it whole
// have room for typical entries too.
void TestMainForm::clientListShowsAWholeRowAtItsSize()
{
    auto app = start();
    QTreeWidget *view = app->Form2->ClientView;
    app->Form2->addClient(QStringLiteral("192.168.100.200"), QStringLiteral("65535"), share::Role::ReadOnly);
    app->Form2->show();
    QVERIFY(QTest::qWaitForWindowExposed(app->Form2));
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    const QTreeWidgetItem *row = view->topLevelItem(0);
    QCOMPARE(row->text(3), QStringLiteral("00:00:00"));   // connected a moment ago
    const QFontMetrics metrics(view->font());
    for (int column = 0; column < 4; ++column) {
        QVERIFY2(view->header()->sectionSize(column) >= metrics.horizontalAdvance(row->text(column)),
                 qPrintable(row->text(column)));
    }
    // The last column's right edge must lie inside the visible area. A column can be wide enough
    // and still be cut off there.
    QVERIFY(view->header()->sectionViewportPosition(3) + view->header()->sectionSize(3) <= view->viewport()->width());
}

// Follows the list through opening, moving with the main window, folding and closing, along with
// the two buttons that take turns showing.
void TestMainForm::clientListDocksAtTheRightEdge()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    part<QToolButton>(w, "BitBtn4")->click();
    QVERIFY(app->Form2->isVisible());
    QVERIFY(part<QToolButton>(w, "BitBtn4")->isHidden());
    QVERIFY(!part<QToolButton>(w, "BitBtn5")->isHidden());
    // Beside the window, as far as the screen lets it be: its right edge stays on the screen.
    const QRect outer = w->frameGeometry();
    const QRect room = w->screen()->availableGeometry();
    const int listWidth = app->Form2->frameGeometry().width();
    const int beside = outer.x() + outer.width();
    const bool fits = beside + listWidth <= room.x() + room.width();
    // On a screen 1280 wide with a list 300 wide, a main window ending at 900 puts the list at
    // 900, since 1200 fits. One ending at 1100 would need 1400, so the list moves back to 980 and
    // overlaps the window.
    QCOMPARE(app->Form2->x(), fits ? beside : room.x() + room.width() - listWidth);
    QCOMPARE(app->Form2->height(), w->height());
    w->move(room.x(), w->y());   // the window at the screen's left: the list beside it where it fits
    QTRY_COMPARE(w->x(), room.x());
    // The list must have followed by the time the main window's new position is seen. The smaller
    // of the two positions is the same rule as in the check above.
    QCOMPARE(app->Form2->x(), std::min(w->frameGeometry().x() + w->frameGeometry().width(),
                                       room.x() + room.width() - listWidth));

    part<QToolButton>(w, "BitBtn5")->click();
    QVERIFY(!app->Form2->isVisible());
    // With the main window's right edge past the screen, the list goes to mid-screen.
    const int screenWidth = w->screen()->geometry().width();
    // Leaves only 100 pixels of the window on the screen, so there is no room beside it.
    w->move(screenWidth - 100, w->y());
    QTRY_COMPARE(w->x(), screenWidth - 100);
    part<QToolButton>(w, "BitBtn4")->click();
    QCOMPARE(app->Form2->x(), screenWidth / 2);
    // Closing the list by itself leaves the buttons as they were.
    app->Form2->close();
    QVERIFY(!part<QToolButton>(w, "BitBtn5")->isHidden());
    // The buttons still treat the list as open, so this click is needed to return to the state
    // where it can be opened again.
    part<QToolButton>(w, "BitBtn5")->click();
    QVERIFY(!part<QToolButton>(w, "BitBtn4")->isHidden());
}

// A large and a small stored font check both directions: the window has to grow for the one and
// must not shrink below its designed size for the other.
void TestMainForm::firstWindowShowsTheWholeTerminal_data()
{
    QTest::addColumn<QByteArray>("settings");   // none: a first start
    QTest::newRow("first start, default font") << QByteArray();
    QTest::newRow("stored large font") << QByteArray("FontName=DejaVu Sans Mono\nFontSize=16\n");
    QTest::newRow("stored small font") << QByteArray("FontName=DejaVu Sans Mono\nFontSize=8\n");
}

void TestMainForm::firstWindowShowsTheWholeTerminal()
{
    QFETCH(QByteArray, settings);
    // The empty row must write no file at all, because a file without entries would not be a first
    // start.
    if (!settings.isEmpty())
        writeSettingsFile(settings);
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QVERIFY2(showsWholeTerminal(part<TerminalView>(w, "TTDisp")), qPrintable(describe(part<TerminalView>(w, "TTDisp"))));
    QVERIFY(w->width() >= 760 && w->height() >= 595);   // never smaller than designed
    // Growing for the font may not push the frame off the screen; this depends on the screen size
    // main() sets up.
    QVERIFY(w->screen()->availableGeometry().contains(w->frameGeometry()));
}

// A larger font chosen in the settings dialog: the window grows until the whole screen shows.
void TestMainForm::windowGrowsForALargerFont()
{
    auto app = start();
    TMainForm *w = app->MainForm;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QSize before = w->size();
    // Prepared before the click, because the click on Button9 does not return while the dialog it
    // opens is running.
    whenModal<TConfigForm>([](TConfigForm *d) {
        QFont larger(QStringLiteral("DejaVu Sans Mono"));
        larger.setPointSize(18);
        d->chooseFont(larger);   // what the font dialog hands back
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
    QTest::mouseClick(part<QPushButton>(w, "Button9"), Qt::LeftButton);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->font().pointSize(), 18);
    // The window may need a few rounds of events to settle at its new size, so this waits instead
    // of checking once.
    QTRY_VERIFY2(showsWholeTerminal(part<TerminalView>(w, "TTDisp")), qPrintable(describe(part<TerminalView>(w, "TTDisp"))));
    QVERIFY(w->width() > before.width() && w->height() > before.height());
    QVERIFY(w->screen()->availableGeometry().contains(w->frameGeometry()));
    // The new font may change how text looks, not which character set the emulator is using.
    QCOMPARE(part<TerminalView>(w, "TTDisp")->emulator().characterSet(), vt::CharSet::UsAscii);
}

// Proportional faces would make the columns overlap: the dialog lists none.
void TestMainForm::fontDialogOffersFixedPitchFontsOnly()
{
    auto app = start();
    TConfigForm *d = app->ConfigForm;
    d->show();
    QStringList offered;
    QFont startedOn;
    // Reads the list while the font dialog is open and then cancels it, so no font is chosen.
    whenModal<QFontDialog>([&offered, &startedOn](QFontDialog *fonts) {
        startedOn = fonts->currentFont();
        const QList<QListView *> lists = fonts->findChildren<QListView *>();
        // If no list is found, nothing is collected and the check for a known fixed-pitch family
        // fails, instead of the test passing on an empty list.
        if (!lists.isEmpty()) {
            const QAbstractItemModel *families = lists.first()->model();
            for (int row = 0; row < families->rowCount(); ++row)
                offered << families->index(row, 0).data().toString();
        }
        fonts->reject();
    });
    QTest::mouseClick(d->Button3, Qt::LeftButton);
    // One family that must be there, then two proportional ones that must not. The checks for
    // absence alone would also hold for an empty list.
    QVERIFY(offered.contains(QStringLiteral("DejaVu Sans Mono")));
    QVERIFY(!offered.contains(QStringLiteral("DejaVu Sans")));
    QVERIFY(!offered.contains(QStringLiteral("DejaVu Serif")));
    for (const QString &family : offered)
        QVERIFY2(QFontDatabase::isFixedPitch(family), qPrintable(family));
    QVERIFY(!d->FontChosen);
    // It starts on the face in use, upright: OK with only the size changed keeps the face.
    QCOMPARE(startedOn.family(), QFontInfo(part<TerminalView>(app->MainForm, "TTDisp")->font()).family());
    QVERIFY(!startedOn.italic());
    d->reject();
}

// The text colour chosen in the settings dialog: new text and the text already shown in the
// old colour take it, text the host coloured keeps its colour, and it is stored.
void TestMainForm::textColourIsChosenInTheDialog()
{
    auto app = start();
    TerminalView *view = part<TerminalView>(app->MainForm, "TTDisp");
    // Leaves "plain " in the default colour in columns 0 to 5 and "green" in the host's colour in
    // columns 6 to 10, then resets the colour.
    view->feed("plain \x1b[32mgreen\x1b[0m");
    TConfigForm *d = app->ConfigForm;
    d->show();
    // Answers the colour dialog that the next click opens; the chosen colour takes effect only
    // with OK in the settings dialog.
    whenModal<QColorDialog>([](QColorDialog *colours) {
        colours->setCurrentColor(QColor(16, 16, 16));
        colours->accept();
    });
    QTest::mouseClick(d->TextColourButton, Qt::LeftButton);
    QVERIFY(d->TextColourChosen);
    QTest::mouseClick(d->Button1, Qt::LeftButton);
    QVERIFY(!d->isVisible());
    QCOMPARE(view->textColour(), QColor(16, 16, 16));
    // Reads the colour of one screen cell from the emulator, so the test sees what each character
    // holds and not just the current text colour. The fed text stands in row 1; columns count from
    // 0.
    const auto colourAt = [view](int column) {
        return QColor::fromRgb(QRgb(0xFF000000u | view->emulator().screen().row(1)[std::size_t(column)].foreground));
    };
    QCOMPARE(colourAt(0), QColor(16, 16, 16));
    QVERIFY(colourAt(6) != QColor(16, 16, 16));   // green stays green
    view->feed(" new");
    // The added text begins with a blank in column 11, so column 12 is its first letter.
    QCOMPARE(colourAt(12), QColor(16, 16, 16));
    QSettings stored(settingsFile(), QSettings::IniFormat);
    // 16 * 65536 + 16 * 256 + 16 = 1052688.
    QCOMPARE(stored.value("ForeColor").toString(), QStringLiteral("1052688"));   // 0x101010
    QVERIFY(!stored.contains("FontName"));   // the font was not chosen
}

// The guard is on unless the file turns it off in a form that can be read; absent, empty and
// malformed values all leave it on.
void TestMainForm::cursorGuardIsStoredLikeTheOtherOptions_data()
{
    QTest::addColumn<QByteArray>("stored");   // the settings file's line; none: no file
    QTest::addColumn<bool>("guard");
    QTest::newRow("first start") << QByteArray() << true;
    QTest::newRow("a file from before the option") << QByteArray("AutoSave=0") << true;
    QTest::newRow("empty") << QByteArray("CursorGuard=") << true;
    QTest::newRow("malformed") << QByteArray("CursorGuard=maybe") << true;
    QTest::newRow("off, as a word") << QByteArray("CursorGuard=off") << false;
    QTest::newRow("yes, as a word") << QByteArray("CursorGuard=Yes") << true;
    QTest::newRow("off") << QByteArray("CursorGuard=0") << false;
    QTest::newRow("on") << QByteArray("CursorGuard=1") << true;
}

// Starts from each stored form, flips the option by clicking and checks State, the file and a
// second start. Flipping makes the stored result differ from the starting value in each row.
void TestMainForm::cursorGuardIsStoredLikeTheOtherOptions()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, guard);
    if (!stored.isEmpty())
        writeSettingsFile(stored + '\n');
    {
        auto app = start();
        QCOMPARE(app->State.CursorGuard, guard);
        TConfigForm *d = app->ConfigForm;
        QCOMPARE(d->CursorGuardBox->isChecked(), guard);
        d->show();
        // Clicks near the left edge, where the box itself is. The centre of a wide check box can
        // lie beyond its label, where a click has no effect.
        QTest::mouseClick(d->CursorGuardBox, Qt::LeftButton, {},
                          QPoint(d->CursorGuardBox->height() / 2, d->CursorGuardBox->height() / 2));
        QTest::mouseClick(d->Button1, Qt::LeftButton);
        QCOMPARE(app->State.CursorGuard, !guard);
        // Whatever form the file had, OK writes "0" or "1"; with the guard on at first, the click
        // turns it off and "0" is stored.
        QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value("CursorGuard").toString(),
                 guard ? QStringLiteral("0") : QStringLiteral("1"));
    }
    auto app = start();
    QCOMPARE(app->State.CursorGuard, !guard);
    QCOMPARE(app->ConfigForm->CursorGuardBox->isChecked(), !guard);
}

// A screen the size of a usual desktop's; the offscreen platform's own (800 x 800) is smaller
// than the terminal's screen at its default font.
int main(int argc, char *argv[])
{
    // Declared outside the block so that the file exists while QApplication loads the platform; it
    // is removed when main() ends.
    QTemporaryFile screens;
    // Only the plain offscreen setting is extended. Another platform, or one given with its own
    // options, is left as it is.
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && screens.open()) {
        screens.write(R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 1024}]})");
        // Puts the buffered text on disk, since the platform opens the file by name and would
        // otherwise find it empty.
        screens.flush();
        // Must happen before QApplication is created, because the platform is chosen in its
        // constructor.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
    }
    QApplication app(argc, argv);
    // Part of what QTEST_MAIN would do; main() is written out here because the screen has to be
    // set up first.
    QTEST_SET_MAIN_SOURCE_PATH
    TestMainForm test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainform.moc"
