// The terminal's handlers on the real main window, offscreen, with the terminal bound to the
// serial port on a pseudo-terminal that plays the device.
#include "app/MainWindow.h"
#include "app/TerminalRouting.h"
#include "app/TerminalControls.h"
#include "../support/message_boxes.h"
#include "console/SessionCapture.h"
#include "windows/Fonts.h"
#include "app/Instance.h"
#include "app/TerminalEncodingSetting.h"
#include "components/ComPort.h"
#include "components/NetPort.h"
#include "components/SettingsStore.h"
#include "components/TextEncoding.h"
#include "termview/TerminalView.h"
#include "windows/About.h"
#include "windows/SettingsDialog.h"
#include "../support/window_on_pty.h"
#include "../support/window_parts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <functional>
#include <memory>

namespace {

// The window, the serial port and the pseudo-terminal behind it are tied together by this one
// number: init and restartProgram both open the port under it, so after a restart the program
// finds the same device again.
constexpr int kComNumber = 5;
// Upper limit in milliseconds for waits on the device and the event loop. The QTRY macros stop as
// soon as their condition holds, so a larger value slows down failing runs and not passing ones.
constexpr int kWaitMs = 5000;

// What a message box showed before it was answered with OK.
struct AnsweredBox {
    QString title;
    QString text;
    // Set from whether the box had a parent widget, which can be asked only while the box still
    // exists.
    bool ownedByAWindow = false;
    // Stays false if no box came up, so a test that checks it right after the triggering action
    // notices a missing box.
    bool answered = false;
};

// Answers the next modal message box with OK as soon as it shows.
std::shared_ptr<AnsweredBox> answerNextMessageBox()
{
    // Shared between the caller and the timer's lambda, so the caller can read the result after
    // the timer has gone.
    auto seen = std::make_shared<AnsweredBox>();
    // Call this before the action that opens the box. A modal box holds its caller in a nested
    // event loop, and this timer runs inside that loop; started afterwards, it would get no chance
    // to run.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [seen, poll] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // No modal widget yet, or one that is not a message box: leave it alone and look again at
        // the next tick.
        if (!box)
            return;
        *seen = {box->windowTitle(), box->text(), box->parentWidget() != nullptr, true};
        // The title, text and parent are copied before this, since the box may be gone once it is
        // closed. The timer is then deleted so that just one box is answered; the deletion is
        // deferred because the timer is still inside its own timeout signal.
        box->done(QMessageBox::Ok);
        poll->deleteLater();
    });
    poll->start(5);
    return seen;
}

// Fills the text with blanks to the terminal's width, as rowText returns whole rows: "hello"
// becomes 5 letters and 75 blanks in 80 columns, and an empty string stands for a blank row.
// Longer text is not cut.
QString padded(const QString &text)
{
    return text.leftJustified(TerminalView::kColumns, QLatin1Char(' '));
}

} // namespace

// Each test drives the real window in one of two directions. Keys and menu actions on TTDisp go
// out through the bound port and are read from m_device->received(); feedFromDevice sends bytes
// the other way, and the test then reads rows, cursor or clipboard. received() keeps everything
// since init, including the four-byte answer that each feedFromDevice provokes, so tests either
// take its size beforehand or spell that answer out in what they expect.
class TestTerminal : public QObject, protected WindowOnPty {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cursorGuard_data();
    void cursorGuard();
    void clearingKeepsOutputAtTheBottom();
    void clearingResetsWhatTheHostLeft();
    void cursorGuardCanBeSwitchedOff_data();
    void cursorGuardCanBeSwitchedOff();

    void keysReachTheBoundPort_data();
    void keysReachTheBoundPort();
    void keysWithoutAPortAreLost();
    void ctrlCWithoutSelectionSendsIt();
    void ctrlCWithSelectionCopiesAndKeepsLineEnd();
    void scrollKeysSendNothingAndTypingSnapsBack();
    void typingFromTheTopRowMovesTheCursorDown();
    void mouseWheelFollowsTheSystemsStep_data();
    void mouseWheelFollowsTheSystemsStep();

    void menuHasItsItems();
    void menuCopyRemovesTrailingLineEnd();
    void menuCopyWithoutSelectionDoesNothing();
    void menuPasteSendsTheClipboardWhole();
    void pasteLineEndsAreTypedAsEnter_data();
    void pasteLineEndsAreTypedAsEnter();
    void longPasteGoesOutAsThePortDrains();
    void pasteEndsWhenThePortCloses();
    void menuPasteWithPortClosedDoesNothing();
    void menuPasteGoesToTheCheckedModesConnection_data();
    void menuPasteGoesToTheCheckedModesConnection();
    void menuClearEmptiesEverything();
    void menuSelectAllCopiesEveryRow();
    void ctrlAControlDAndControlV();
    void inHexDisplayKeysGoStraightToTheConnection();
    void aKeyStartsTheModeWhoseConnectionIsClosed_data();
    void aKeyStartsTheModeWhoseConnectionIsClosed();

    void chineseGoesOutInTheChosenEncoding_data();
    void chineseGoesOutInTheChosenEncoding();
    void deviceTextShowsInTheChosenEncoding_data();
    void deviceTextShowsInTheChosenEncoding();
    void chosenEncodingIsStoredForTheNextStart();
    void storedEncodingIsReadAtStart_data();
    void storedEncodingIsReadAtStart();

    void enqIsAnsweredThroughTheBoundPort();
    void bellIsCapturedButNotRung();
    void hashShowsAndCopiesAsHash();

    void keyboardIsBackOnTheTerminal_data();
    void keyboardIsBackOnTheTerminal();

private:
    QByteArray deviceReceivedAfter(const QByteArray &marker);
    void feedFromDevice(const QByteArray &bytes);
    void chooseEncoding(const QString &caption);
    void restartProgram();

};

void TestTerminal::initTestCase()
{
    installFontFallbacks();
}

// Qt Test calls this before each test function and again for each data row, so no terminal state
// carries over between rows. The port is opened first, then the terminal is bound to it directly,
// without starting one of the window's modes.
void TestTerminal::init()
{
    QVERIFY(openWindowOnPty(kComNumber));
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // An empty string means the port opened; otherwise the string is the reason, which the next
    // line prints with the failure.
    const QString failure = openSerialPort(kComNumber);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    part<TerminalRouting>(w, "terminalRouting")->BindTerminal(part<HostedPort>(w, "ApdComPort1"));
    part<TerminalView>(w, "TTDisp")->setFocus();
}

void TestTerminal::cleanup()
{
    // Without a running program there is no port to close, but the window and the pseudo-terminal
    // are still taken down.
    if (m_app)
        closeSerialPort();
    closeWindowOnPty();
}

// The device's bytes, through the port, into the terminal; waits until they are shown by
// sending a marker that the terminal answers (a status report, answered "all is well").
void TestTerminal::feedFromDevice(const QByteArray &bytes)
{
    // Only what arrives after this point can be the answer to this call's marker; an answer from
    // an earlier call would otherwise end the wait at once.
    const qsizetype before = m_device->received().size();
    // The marker goes out behind the bytes in the same stream, so its answer means the terminal
    // has already worked through them. The terminal must be bound to the port: unbound, it sends
    // no answer and the wait runs out. Empty input still sends the marker.
    m_device->send(bytes + "\x1b[5n");
    // Tested with endsWith because the bytes themselves may make the terminal reply before the
    // marker does.
    QTRY_VERIFY_WITH_TIMEOUT(m_device->received().mid(before).endsWith("\x1b[0n"), kWaitMs);
}

// --- cursor guard ----------------------------------------------------------------------------------

void TestTerminal::cursorGuard_data()
{
    // The rows together pin the guard's rule: a move up by one row stands, a move up by more is
    // undone, and moves down are free. When a jump is undone the column it asked for is kept.
    QTest::addColumn<bool>("startOnLastRow");   // as every mode start leaves it
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    // Home alone would put the text on row 1; the guard brings the cursor back to row 25, in
    // column 1.
    QTest::newRow("clear screen and home") << true << QByteArray("\x1b[2J\x1b[Hhello") << 25 << "hello";
    QTest::newRow("home") << true << QByteArray("\x1b[Hhi") << 25 << "hi";
    QTest::newRow("up one row") << true << QByteArray("\x1b[Aup") << 24 << "up";
    // Three separate moves of one row are each allowed, so the cursor goes 25, 24, 23, 22. The
    // next case asks for two rows in one sequence and stays on 25.
    QTest::newRow("up one row three times") << true << QByteArray("\x1b[A\x1b[A\x1b[Aup") << 22 << "up";
    QTest::newRow("up two rows at once is undone") << true << QByteArray("\x1b[2Aup") << 25 << "up";
    // Row 5 is refused but column 3 is kept, hence the two blanks before the x.
    QTest::newRow("absolute position higher") << true << QByteArray("\x1b[5;3Hx") << 25 << "  x";
    QTest::newRow("reverse index, one row up") << true << QByteArray("\x1bMri") << 24 << "ri";
    // Starts on row 1, where a new window leaves the cursor, so row 12 is a move down and is
    // accepted.
    QTest::newRow("down is free") << false << QByteArray("\x1b[12;1Hdown") << 12 << "down";
    // The jump from row 12 to row 3 is undone, yet column 1 is taken over, so the z replaces the d
    // of "down" on row 12.
    QTest::newRow("down, then a jump up") << false << QByteArray("\x1b[12;1Hdown\x1b[3;1Hz") << 12 << "zown";
    QTest::newRow("lines scroll at the bottom") << true << QByteArray("a\r\nb\r\nc") << 25 << "c";
    // vi on a host that believes the screen has 24 rows: lines scroll in its region.
    QTest::newRow("home in a 24-row scroll region") << true << QByteArray("\x1b[1;24r\x1b[Hfirst\r\nsecond") << 24 << "second";
}

void TestTerminal::cursorGuard()
{
    QFETCH(bool, startOnLastRow);
    QFETCH(QByteArray, bytes);
    QFETCH(int, row);
    QFETCH(QString, text);
    // A new window starts with the remembered row at 1. The test ends by comparing this value with
    // the view's own cursor row, since the two have to agree after every sequence in the table.
    QCOMPARE(part<TerminalControls>(w, "terminalControls")->LastCursorRow(), 1);
    if (startOnLastRow)
        part<TerminalView>(w, "TTDisp")->setCursorRow(25);
    feedFromDevice(bytes);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), row);
    QCOMPARE(part<TerminalControls>(w, "terminalControls")->LastCursorRow(), row);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(row), padded(text));
}

// The settings dialog's option, set as the operator does: the dialog opened with its button,
// the box clicked, OK. Off, a host's clear screen and home puts the next output on row 1.
void TestTerminal::cursorGuardCanBeSwitchedOff_data()
{
    QTest::addColumn<bool>("guard");
    // The row on which a host's "clear screen, home, hello" is expected to show.
    QTest::addColumn<int>("row");
    QTest::newRow("on") << true << 25;
    QTest::newRow("off") << false << 1;
}

void TestTerminal::cursorGuardCanBeSwitchedOff()
{
    QFETCH(bool, guard);
    QFETCH(int, row);
    // A failing QVERIFY inside the lambda returns from the lambda alone. This flag, set at its
    // end, lets the outer function notice that the dialog was not handled to the end.
    bool answered = false;
    // Registered before the click on Button9, because the dialog is modal and the click returns
    // only after it has closed.
    whenModal<TConfigForm>([&](TConfigForm *dialog) {
        QCheckBox *box = dialog->findChild<QCheckBox *>(QStringLiteral("CursorGuardBox"));
        QVERIFY(box);
        QVERIFY(box->isChecked());   // on by default
        // Clicks only when the state has to change, so the "on" row confirms the dialog with the
        // default untouched.
        if (box->isChecked() != guard)   // on its box, not somewhere right of its text
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(box->height() / 2, box->height() / 2));
        QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        answered = true;
    });
    QTest::mouseClick(part<QPushButton>(w, "Button9"), Qt::LeftButton);
    QVERIFY(answered);
    QCOMPARE(m_app->State.CursorGuard, guard);

    part<TerminalView>(w, "TTDisp")->setCursorRow(25);   // as every mode start leaves it
    feedFromDevice("\x1b[2J\x1b[Hhello");
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(row), padded(QStringLiteral("hello")));
    // With the guard, the cursor is on row 25 and row 12 is a jump up, so it stays on 25. Without
    // it, the cursor stands on row 1 and goes to row 12 as asked.
    feedFromDevice("\x1b[12;5H");
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), guard ? 25 : 12);
    // A key typed with the cursor high up leaves it where the host put it, unless guarded.
    feedFromDevice("\x1b[H");
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_X);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), guard ? 25 : 1);
}

void TestTerminal::clearingKeepsOutputAtTheBottom()
{
    // "before" leaves the cursor in column 7 of row 25. After the clear, "after" has to start in
    // column 1 of the same row, with row 1 blank, so both the column and the screen are reset
    // while the row stays at the bottom.
    part<TerminalView>(w, "TTDisp")->setCursorRow(25);
    feedFromDevice("before");
    part<TerminalControls>(w, "terminalControls")->N15->trigger();   // the menu's 清除
    feedFromDevice("after");
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(25), padded(QStringLiteral("after")));   // home, then back to row 25
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(1), padded(QString()));
}

// 清除 starts the terminal afresh, as a terminal reset does: a scroll region, origin mode,
// insert mode and autowrap off that a host left behind are gone, so lines scroll again.
void TestTerminal::clearingResetsWhatTheHostLeft()
{
    part<TerminalView>(w, "TTDisp")->setCursorRow(25);
    feedFromDevice("\x1b[1;24r\x1b[?6h\x1b[4h\x1b[?7l\x1b[24;1Hleft by vi");
    part<TerminalControls>(w, "terminalControls")->N15->trigger();
    // Traced from row 25 after the clear: "one" and "two" each scroll up at their line end, then
    // 80 of the 85 x fill row 25, and the wrap scrolls once more for the last five. That leaves
    // "two" on row 23, the full row on 24 and five x on 25. A leftover region would stop the
    // scrolling, and autowrap off would stop the wrap.
    feedFromDevice("one\r\ntwo\r\n" + QByteArray(85, 'x'));
    auto *view = part<TerminalView>(w, "TTDisp");
    QCOMPARE(view->rowText(23), padded(QStringLiteral("two")));
    QCOMPARE(view->rowText(24), QString(80, u'x'));
    QCOMPARE(view->rowText(25), padded(QStringLiteral("xxxxx")));
}

// Picks the terminal encoding in the settings dialog and confirms it.
void TestTerminal::chooseEncoding(const QString &caption)
{
    // Shown without running it as a modal dialog, so the steps can simply follow one another here.
    // A failed check leaves this helper and marks the test failed, but the calling test function
    // goes on.
    TConfigForm *dialog = m_app->ConfigForm;
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *box = dialog->findChild<QComboBox *>(QStringLiteral("TerminalEncodingBox"));
    QVERIFY(box);
    // findText gives -1 for a caption that is not in the list; checked because setting index -1
    // would clear the choice.
    const int index = box->findText(caption);
    QVERIFY(index >= 0);
    box->setCurrentIndex(index);
    QTest::mouseClick(dialog->Button1, Qt::LeftButton);
    // The new encoding counts as confirmed once OK has closed the dialog, so callers can send text
    // right after this returns.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), kWaitMs);
}

// The program ends and starts again on the same settings, its terminal on the device.
void TestTerminal::restartProgram()
{
    // The port is released first, so the new program can open the same pseudo-terminal. The device
    // object stays, and with it everything it has received so far.
    closeSerialPort();
    startProgram();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QString failure = openSerialPort(kComNumber);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // A new program starts with its own terminal, which needs the same direct binding as in init.
    // The keyboard focus is not set here, so a test that types after a restart has to set it.
    part<TerminalRouting>(w, "terminalRouting")->BindTerminal(part<HostedPort>(w, "ApdComPort1"));
}

// --- keyboard ----------------------------------------------------------------------------------

void TestTerminal::keysReachTheBoundPort_data()
{
    // Sent by the device before the key, to switch the terminal into the mode the row is about;
    // empty means the terminal's start state.
    QTest::addColumn<QByteArray>("hostSetup");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("sent");
    const int none = Qt::NoModifier;
    QTest::newRow("letter") << QByteArray() << int(Qt::Key_K) << none << QByteArray("k");
    // Backspace and Delete send different codes, 08 and 7F. F11 sends the same byte as Backspace,
    // and F12 a line feed.
    QTest::newRow("Backspace") << QByteArray() << int(Qt::Key_Backspace) << none << QByteArray("\x08");
    QTest::newRow("Delete") << QByteArray() << int(Qt::Key_Delete) << none << QByteArray("\x7f");
    QTest::newRow("F11") << QByteArray() << int(Qt::Key_F11) << none << QByteArray("\x08");
    QTest::newRow("F12") << QByteArray() << int(Qt::Key_F12) << none << QByteArray("\n");
    QTest::newRow("Shift+Enter") << QByteArray() << int(Qt::Key_Return) << int(Qt::ShiftModifier)
                                 << QByteArray("\n");
    QTest::newRow("Enter") << QByteArray() << int(Qt::Key_Return) << none << QByteArray("\r");
    // ESC[20h turns on new-line mode, in which Enter sends CR LF instead of CR alone.
    QTest::newRow("Enter, new-line mode") << QByteArray("\x1b[20h") << int(Qt::Key_Return) << none
                                          << QByteArray("\r\n");
    QTest::newRow("Up") << QByteArray() << int(Qt::Key_Up) << none << QByteArray("\x1b[A");
    // ESC[?1h turns on application cursor keys: Right then sends ESC O C where it would otherwise
    // send ESC [ C.
    QTest::newRow("Right, application cursor keys") << QByteArray("\x1b[?1h") << int(Qt::Key_Right) << none
                                                    << QByteArray("\x1bOC");
    // Built from a length and a character, since a QByteArray made from the literal "\0" would be
    // empty.
    QTest::newRow("Ctrl+Space") << QByteArray() << int(Qt::Key_Space) << int(Qt::ControlModifier)
                                << QByteArray(1, '\0');
}

void TestTerminal::keysReachTheBoundPort()
{
    QFETCH(QByteArray, hostSetup);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, sent);
    feedFromDevice(hostSetup);
    // Taken after the setup, because even an empty setup makes the terminal answer the marker, and
    // that answer must not count as the key's output.
    const qsizetype before = m_device->received().size();
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);   // a marker: everything before it has arrived
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received().mid(before), sent + 'z', kWaitMs);
}

void TestTerminal::keysWithoutAPortAreLost()
{
    // Keys typed while unbound must be dropped and not queued. Had they been kept, they would
    // arrive ahead of the z typed after the port is bound again, and the exact comparison would
    // fail.
    part<TerminalRouting>(w, "terminalRouting")->BindTerminal(nullptr);
    QTest::keyClicks(part<TerminalView>(w, "TTDisp"), QStringLiteral("lost"));
    part<TerminalRouting>(w, "terminalRouting")->BindTerminal(part<HostedPort>(w, "ApdComPort1"));
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("z"), kWaitMs);
}

void TestTerminal::ctrlCWithoutSelectionSendsIt()
{
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_C, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x03"), kWaitMs);
}

void TestTerminal::ctrlCWithSelectionCopiesAndKeepsLineEnd()
{
    feedFromDevice("first\r\nsecond");
    part<TerminalView>(w, "TTDisp")->select(1, 0, 2, 0);   // ends at the start of row 2
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_C, Qt::ControlModifier);
    // Ctrl+C copies the full row width, trailing blanks included, and keeps the CR LF because the
    // selection reaches into row 2. The menu's copy of the same selection drops that line end.
    QCOMPARE(QGuiApplication::clipboard()->text(), padded(QStringLiteral("first")) + QStringLiteral("\r\n"));
    QVERIFY(part<TerminalView>(w, "TTDisp")->hasSelection());
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);
    // The marker's answer and the z, with no 03 between them: with a selection, Ctrl+C copies and
    // sends nothing.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0nz"), kWaitMs);
    QVERIFY(!part<TerminalView>(w, "TTDisp")->hasSelection());   // a typed character removes the selection
}

void TestTerminal::scrollKeysSendNothingAndTypingSnapsBack()
{
    QByteArray lines;
    for (int n = 1; n <= 100; ++n)
        lines += "line " + QByteArray::number(n) + "\r\n";
    feedFromDevice(lines);
    // Includes the marker's answer; the final comparison adds just the q, which proves that none
    // of the scrolling keys sent anything.
    const QByteArray before = m_device->received();
    const int bottom = part<TerminalView>(w, "TTDisp")->topRow();
    const int page = part<TerminalView>(w, "TTDisp")->visibleRows();
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_PageUp);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), bottom - page);
    // Home and End move by one line here. From bottom - page, Home goes to one line less, and two
    // Ends then give bottom - page + 1.
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Home);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), bottom - page - 1);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_End);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_End);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), bottom - page + 1);
    // A whole page down from bottom - page + 1 would pass the end by one line, so the view stops
    // at bottom.
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_PageDown);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), bottom);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_PageUp);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_PageUp);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), bottom - 2 * page);

    // Typing while scrolled back returns the view to the bottom before the character goes out.
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Q);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), bottom);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), 25);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), before + 'q', kWaitMs);
}

void TestTerminal::typingFromTheTopRowMovesTheCursorDown()
{
    // Nothing has been received yet, so the cursor is still on row 1. The key alone moves it to
    // row 25, and the remembered row must move with it.
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), 1);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_A);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), 25);
    QCOMPARE(part<TerminalControls>(w, "terminalControls")->LastCursorRow(), 25);
}

void TestTerminal::mouseWheelFollowsTheSystemsStep_data()
{
    // Qt reports 120 for one notch of an ordinary wheel; touchpads send smaller values. Negative
    // notches mean a smaller top row, that is, further back in the output.
    QTest::addColumn<QList<int>>("deltas");   // one wheel event each
    QTest::addColumn<int>("notches");         // scrolled by so many times the system's step
    QTest::newRow("one notch up") << QList<int>{120} << -1;
    QTest::newRow("four notches up at once") << QList<int>{480} << -4;
    // 15 is an eighth of a notch, so nothing scrolls yet. The next row sends eight of them, 8 x 15
    // = 120, and gets one full notch: small steps are added up and not lost.
    QTest::newRow("a small touchpad step up waits for more") << QList<int>{15} << 0;
    QTest::newRow("eight small steps up make a notch") << QList<int>(8, 15) << -1;
    QTest::newRow("one notch down") << QList<int>{-120} << 1;
    QTest::newRow("up and down again") << QList<int>{120, -120} << 0;
}

void TestTerminal::mouseWheelFollowsTheSystemsStep()
{
    QFETCH(QList<int>, deltas);
    QFETCH(int, notches);
    QByteArray lines;
    for (int n = 1; n <= 60; ++n)
        lines += "line " + QByteArray::number(n) + "\r\n";
    feedFromDevice(lines);
    // Starts 20 lines back, so the view has room to move both up and down.
    part<TerminalView>(w, "TTDisp")->scrollLines(-20);
    const int top = part<TerminalView>(w, "TTDisp")->topRow();
    // A real wheel event over the terminal, which takes none, reaches the window the same way.
    const QPointF at = part<TerminalView>(w, "TTDisp")->mapTo(w, QPointF(10, 10));
    for (int delta : deltas) {
        QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    }
    // Uses the system's setting instead of a fixed number: at three lines a notch, four notches up
    // give top - 12.
    QCOMPARE(part<TerminalView>(w, "TTDisp")->topRow(), top + notches * QApplication::wheelScrollLines());
}

// --- context menu --------------------------------------------------------------------------------

void TestTerminal::menuHasItsItems()
{
    QMenu *menu = w->findChild<QMenu *>(QStringLiteral("PopupMenu7"));
    QVERIFY(menu);
    // The name must lead to the same menu that the other tests reach through the member, or they
    // would trigger actions the operator does not see.
    QCOMPARE(menu, part<TerminalControls>(w, "terminalControls")->PopupMenu7);
    const QList<QAction *> items = menu->actions();
    QCOMPARE(items.size(), 4);
    const QStringList names = {"N13", "N14", "N15", "N16"};
    // Qt shows the doubled ampersand as a single one.
    const QStringList captions = {"拷贝", "粘贴", "清除", "全选&&拷贝"};
    const QStringList shortcuts = {"Ctrl+C", "Ctrl+V", "Ctrl+D", "Ctrl+A"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(items[i]->objectName(), names[i]);
        QCOMPARE(items[i]->text(), captions[i]);
        QCOMPARE(items[i]->shortcut().toString(), shortcuts[i]);
    }
    // With this policy the view emits a request for a menu at the click position, and the window
    // can answer with its own.
    QCOMPARE(part<TerminalView>(w, "TTDisp")->contextMenuPolicy(), Qt::CustomContextMenu);
}

void TestTerminal::menuCopyRemovesTrailingLineEnd()
{
    feedFromDevice("first\r\nsecond");
    part<TerminalView>(w, "TTDisp")->select(1, 0, 2, 0);
    // The selection covers row 1 and its line end. The menu's copy takes off that last CR LF, so
    // pasting it does not end with an Enter.
    part<TerminalControls>(w, "terminalControls")->N13->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), padded(QStringLiteral("first")));
    // Here the line end lies inside the selection and has to stay: row 1 from its second column,
    // CR LF, then three characters of row 2. Columns count from 0 and the end column is not
    // included.
    part<TerminalView>(w, "TTDisp")->select(1, 1, 2, 3);
    part<TerminalControls>(w, "terminalControls")->N13->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             padded(QStringLiteral("first")).mid(1) + QStringLiteral("\r\nsec"));
}

void TestTerminal::menuCopyWithoutSelectionDoesNothing()
{
    // The text ends in CR LF on purpose: a copy that trimmed whatever is on the clipboard, without
    // a selection to take, would change it.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept\r\n"));
    part<TerminalControls>(w, "terminalControls")->N13->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept\r\n"));
}

void TestTerminal::menuPasteSendsTheClipboardWhole()
{
    // Far more than the 4096 bytes a port's output buffer once held: it goes out whole.
    QString text;
    for (int n = 0; text.size() < 20000; ++n)
        text += QStringLiteral("paste line %1\r\n").arg(n);
    QGuiApplication::clipboard()->setText(text);
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    // The expected bytes have CR for each CR LF, because a pasted line end is sent as the Enter
    // key would send it.
    const QByteArray typed = text.toLocal8Bit().replace("\r\n", "\r");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), typed, kWaitMs);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(1), padded(QString()));   // the device's echo would show it
}

void TestTerminal::pasteLineEndsAreTypedAsEnter_data()
{
    // A CR LF pair counts as one line end, and a lone CR or LF as one each; every one goes out as
    // whatever Enter currently sends.
    QTest::addColumn<QByteArray>("hostSetup");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("CR LF, as copied from the screen") << QByteArray() << "show run\r\nshow ver" << QByteArray("show run\rshow ver");
    QTest::newRow("lone LF, as in a Unix file") << QByteArray() << "show run\nshow ver\n" << QByteArray("show run\rshow ver\r");
    QTest::newRow("lone CR") << QByteArray() << "a\rb" << QByteArray("a\rb");
    // Two line ends in a row must give two Enters, or empty lines would vanish from the pasted
    // text.
    QTest::newRow("empty lines stay lines") << QByteArray() << "a\r\n\r\nb\n\nc" << QByteArray("a\r\rb\r\rc");
    // The first CR stands alone and the second pairs with the LF, which makes two Enters. In the
    // next row, LF followed by CR is not a pair, so it gives two as well.
    QTest::newRow("CR, then CR LF") << QByteArray() << "a\r\r\nb" << QByteArray("a\r\rb");
    QTest::newRow("LF, then CR") << QByteArray() << "a\n\rb" << QByteArray("a\r\rb");
    QTest::newRow("no line end") << QByteArray() << "interface" << QByteArray("interface");
    // With new-line mode on, both the lone LF and the CR LF pair go out as CR LF.
    QTest::newRow("new-line mode: Enter sends CR LF") << QByteArray("\x1b[20h") << "a\nb\r\nc" << QByteArray("a\r\nb\r\nc");
}

void TestTerminal::pasteLineEndsAreTypedAsEnter()
{
    QFETCH(QByteArray, hostSetup);
    QFETCH(QString, clipboard);
    QFETCH(QByteArray, sent);
    feedFromDevice(hostSetup);
    const qsizetype before = m_device->received().size();
    QGuiApplication::clipboard()->setText(clipboard);
    // Goes through the key and not the menu, so the exact comparison also shows that Ctrl+V sends
    // no control character of its own.
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);   // a marker: everything before it has arrived
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received().mid(before), sent + 'z', kWaitMs);
}

// A long paste waits in the program, not in the port: what the port holds stays small, and
// every byte still arrives, in order.
void TestTerminal::longPasteGoesOutAsThePortDrains()
{
    QByteArray text;
    // Lines end in a bare CR, which a paste leaves as it is, so the clipboard text can be compared
    // directly with what arrives.
    for (int n = 0; text.size() < 300000; ++n)
        text += "interface GigabitEthernet0/" + QByteArray::number(n) + "\r";
    QGuiApplication::clipboard()->setText(QString::fromLatin1(text));
    qint64 mostWaiting = 0;
    const auto watch = connect(part<HostedPort>(w, "ApdComPort1"), &Channel::bytesSent, this,
                               [&] { mostWaiting = std::max(mostWaiting, part<HostedPort>(w, "ApdComPort1")->bytesToWrite()); });
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    // The watcher samples the port's queue each time bytes have gone out; this extra sample
    // catches the first filling, right after the paste starts.
    mostWaiting = std::max(mostWaiting, part<HostedPort>(w, "ApdComPort1")->bytesToWrite());
    // Waits longer than the other tests, since some 300000 bytes have to pass through the
    // pseudo-terminal. The size is awaited first, and the content is compared once, at the end.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received().size(), text.size(), 20000);
    disconnect(watch);
    QCOMPARE(m_device->received(), text);
    // The port may hold at most 4096 bytes at any sampled moment; the rest of the text has to wait
    // in the program.
    QVERIFY2(mostWaiting <= 4096, qPrintable(QString::number(mostWaiting)));
}

// The port closes in the middle of a paste: the rest is dropped, and a port opened again
// does not get it.
void TestTerminal::pasteEndsWhenThePortCloses()
{
    QGuiApplication::clipboard()->setText(QString(300000, QLatin1Char('p')));
    bool closed = false;
    const auto closer = connect(part<HostedPort>(w, "ApdComPort1"), &Channel::bytesSent, this, [&] {
        if (!closed) {
            // Set before closing, so that bytesSent emitted again during or after the close does
            // not close a second time.
            closed = true;
            closeSerialPort();   // as soon as the first part has gone out
        }
    });
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(closed, kWaitMs);
    disconnect(closer);
    // The terminal is not bound again: opening the port a second time is enough for keys to reach
    // it. That makes this the moment at which a leftover paste would start to flow.
    QVERIFY(openSerialPort(kComNumber).isEmpty());
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Y);
    // Two keys are typed so that anything still being sent would fall between them or after them,
    // and either would spoil the "zy" at the end.
    QTRY_VERIFY_WITH_TIMEOUT(m_device->received().endsWith("zy"), kWaitMs);   // nothing of the paste between
    // Fewer than were on the clipboard: part of the paste was really dropped, so the port did not
    // close too late to matter.
    QVERIFY(m_device->received().count('p') < 300000);
}

void TestTerminal::menuPasteWithPortClosedDoesNothing()
{
    // This text must not turn up later: the test ends by expecting nothing but the z, after one
    // paste into the closed serial port and one into the closed connection of another mode.
    QGuiApplication::clipboard()->setText(QStringLiteral("nowhere"));
    closeSerialPort();
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    // Another mode's closed port: nothing either.
    QVERIFY(openSerialPort(kComNumber).isEmpty());
    // The serial port is open and the terminal bound to it, yet the paste follows the checked
    // mode, whose connection is closed, and so goes nowhere.
    part<QRadioButton>(w, "RadioButton2")->setChecked(true);
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    part<QRadioButton>(w, "RadioButton1")->setChecked(true);   // a key in client mode would start that mode
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("z"), kWaitMs);
}

void TestTerminal::menuPasteGoesToTheCheckedModesConnection_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("port");
    QTest::newRow("client mode") << "RadioButton2" << "ApdWinsockPort1";
    QTest::newRow("telnet server mode") << "RadioButton3" << "TelnetPort";
}

void TestTerminal::menuPasteGoesToTheCheckedModesConnection()
{
    QFETCH(QString, mode);
    QFETCH(QString, port);
    QTcpServer host;
    // Port 0 lets the system pick a free port, which is read back below, so runs do not collide.
    QVERIFY(host.listen(QHostAddress::LocalHost, 0));
    // The client connection is the window's own; the telnet link lives with the sharing engine.
    const auto onConnection = [&](const std::function<bool(NetPort *)> &job) {
        if (port == QLatin1String("ApdWinsockPort1"))
            return job(part<NetPort>(w, "ApdWinsockPort1"));
        // The telnet link is reached only inside run, which hands the job the engine and returns
        // its result. The rest of the test passes its steps through this helper and so stays the
        // same for both connections.
        return part<SharingHost>(w, "Sharing")->run([&](SharingEngine &engine) { return job(engine.telnetLink()); });
    };
    QVERIFY(onConnection([&host](NetPort *connection) {
        connection->setAddress(QStringLiteral("127.0.0.1"));
        connection->setPort(QString::number(host.serverPort()));
        return connection->open();
    }));
    // Both ends are awaited: the program's side must be connected and the listening side must have
    // the connection ready to be taken.
    QTRY_VERIFY_WITH_TIMEOUT(onConnection([](NetPort *connection) { return connection->isConnected(); })
                                 && host.hasPendingConnections(), kWaitMs);
    QTcpSocket *peer = host.nextPendingConnection();
    w->findChild<QRadioButton *>(mode)->setChecked(true);

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted to the connection"));
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    QByteArray got;
    // TCP may deliver the text in pieces. The macro evaluates its first argument again on each
    // attempt, so every try adds what has come in since the last one.
    QTRY_COMPARE_WITH_TIMEOUT((got += peer->readAll()), QByteArray("pasted to the connection"), kWaitMs);
    onConnection([](NetPort *connection) {
        connection->close();
        return true;
    });
    // The terminal was still bound to the serial port throughout, so this shows the checked mode
    // decides where a paste goes, not the binding.
    QCOMPARE(m_device->received(), QByteArray());   // not to the serial port
}

void TestTerminal::inHexDisplayKeysGoStraightToTheConnection()
{
    QTcpServer host;
    QVERIFY(host.listen(QHostAddress::LocalHost, 0));
    part<NetPort>(w, "ApdWinsockPort1")->setAddress(QStringLiteral("127.0.0.1"));
    part<NetPort>(w, "ApdWinsockPort1")->setPort(QString::number(host.serverPort()));
    QVERIFY(part<NetPort>(w, "ApdWinsockPort1")->open());
    QTRY_VERIFY_WITH_TIMEOUT(part<NetPort>(w, "ApdWinsockPort1")->isConnected() && host.hasPendingConnections(), kWaitMs);
    QTcpSocket *peer = host.nextPendingConnection();
    // Switches the terminal area to hex display and also undoes the binding made in init, which is
    // checked below.
    part<QToolButton>(w, "ToolButton10")->click();
    QTest::keyClicks(part<TerminalView>(w, "TTDisp"), QStringLiteral("hex"));
    QByteArray got;
    QTRY_COMPARE_WITH_TIMEOUT((got += peer->readAll()), QByteArray("hex"), kWaitMs);
    // Keys still get through because the window passes them to the connection itself. Were the
    // terminal bound as well, they would also go out through its port.
    QCOMPARE(part<TerminalRouting>(w, "terminalRouting")->TerminalPort, nullptr);   // unbound: the terminal itself sends nothing
    QCOMPARE(m_device->received(), QByteArray());
    part<NetPort>(w, "ApdWinsockPort1")->close();
}

void TestTerminal::aKeyStartsTheModeWhoseConnectionIsClosed_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("button");
    QTest::newRow("client") << "RadioButton2" << "Button8";
    QTest::newRow("telnet server") << "RadioButton3" << "Button6";
}

void TestTerminal::aKeyStartsTheModeWhoseConnectionIsClosed()
{
    QFETCH(QString, mode);
    QFETCH(QString, button);
    w->findChild<QRadioButton *>(mode)->setChecked(true);
    // The key handler presses the button in code, and the spy sees that as a clicked signal.
    // keyClick returns after the key has been handled, so the count can be compared without
    // waiting.
    QSignalSpy clicks(w->findChild<QPushButton *>(button), &QPushButton::clicked);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_X);
    QCOMPARE(clicks.count(), 1);
    part<QRadioButton>(w, "RadioButton1")->setChecked(true);   // serial-port server mode has no such rule
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_X);
    QCOMPARE(clicks.count(), 1);
}

void TestTerminal::menuClearEmptiesEverything()
{
    QByteArray lines;
    // 40 lines are more than the 25 rows of the screen, so there is scrolled-back output to clear
    // as well as the visible rows.
    for (int n = 1; n <= 40; ++n)
        lines += "line " + QByteArray::number(n) + "\r\n";
    feedFromDevice(lines);
    part<TerminalControls>(w, "terminalControls")->N15->trigger();
    // Runs over the view's whole declared range of rows, from its first to its last.
    for (int row = TerminalView::kFirstRow; row <= TerminalView::kLastRow; ++row)
        QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(row), padded(QString()));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->cursorRow(), 25);
}

void TestTerminal::menuSelectAllCopiesEveryRow()
{
    QByteArray lines;
    for (int n = 1; n <= 600; ++n)
        lines += "line " + QByteArray::number(n) + "\r\n";
    feedFromDevice(lines + "last");
    // Has to be in place before the action, which does not return until its message box is
    // answered.
    const auto box = answerNextMessageBox();
    part<TerminalControls>(w, "terminalControls")->N16->trigger();
    QVERIFY(box->answered);
    QCOMPARE(box->text, QStringLiteral("拷贝完成!"));
    QCOMPARE(box->title, QStringLiteral("提示"));
    QVERIFY(!box->ownedByAWindow);

    const QStringList rows = QGuiApplication::clipboard()->text().split(QStringLiteral("\r\n"));
    // Splitting at each CR LF gives one empty piece after the final line end, hence 501. Unlike
    // the menu's plain copy, copying everything keeps that last line end.
    QCOMPARE(rows.size(), 501);   // 500 rows, each ended by CR LF
    QCOMPARE(rows.last(), QString());
    for (const QString &row : rows.mid(0, 500))
        QCOMPARE(row.size(), TerminalView::kColumns);
    QCOMPARE(rows[0], padded(QStringLiteral("line 102")));
    QCOMPARE(rows[499], padded(QStringLiteral("last")));
}

void TestTerminal::ctrlAControlDAndControlV()
{
    feedFromDevice("some output");
    const auto box = answerNextMessageBox();
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_A, Qt::ControlModifier);
    QVERIFY(box->answered);
    QCOMPARE(box->text, QStringLiteral("拷贝完成!"));
    // 500 rows of 80 columns and CR LF come to 500 x 82 = 41000 characters, blank rows included.
    QCOMPARE(QGuiApplication::clipboard()->text().size(), 500 * (TerminalView::kColumns + 2));
    // Ctrl+A copies everything and still sends its control character 01 to the device; Ctrl+D
    // below likewise clears the screen and sends 04.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0n\x01"), kWaitMs);

    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_D, Qt::ControlModifier);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(1), padded(QString()));
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0n\x01\x04"), kWaitMs);

    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);
    // Ctrl+V differs from the other two: only the pasted text arrives, with no 16 (hex) before it.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0n\x01\x04pastedz"), kWaitMs);
}

// --- host side -----------------------------------------------------------------------------------

// --- text encoding -----------------------------------------------------------------------------

void TestTerminal::chineseGoesOutInTheChosenEncoding_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("zhong");   // 中
    QTest::addColumn<QByteArray>("wen");     // 文
    // The captions are used by position: 0 is GBK, 1 is UTF-8 and 2 is raw bytes. The same order
    // is relied on in the display test's data.
    QTest::newRow("GBK") << kTerminalEncodingCaptions[0] << QByteArray("\xd6\xd0") << QByteArray("\xce\xc4");
    QTest::newRow("UTF-8") << kTerminalEncodingCaptions[1] << QByteArray("\xe4\xb8\xad") << QByteArray("\xe6\x96\x87");
    // One byte a character: Chinese cannot be carried and goes out as '?'.
    QTest::newRow("raw bytes") << kTerminalEncodingCaptions[2] << QByteArray("?") << QByteArray("?");
}

// A key that types 中, an input method that commits 文, and 中文 pasted from the menu.
void TestTerminal::chineseGoesOutInTheChosenEncoding()
{
    QFETCH(QString, caption);
    QFETCH(QByteArray, zhong);
    QFETCH(QByteArray, wen);
    chooseEncoding(caption);
    // The settings dialog has just been the active window, so the window and its terminal take the
    // keyboard back before anything is typed.
    part<TerminalView>(w, "TTDisp")->activateWindow();
    part<TerminalView>(w, "TTDisp")->setFocus();
    // Sends an unknown key that carries only text, as a keyboard layout typing the character
    // directly would; its code must come from the text and not from the key.
    QTest::sendKeyEvent(QTest::Press, part<TerminalView>(w, "TTDisp"), Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
    // An input method delivers finished text in an event of its own, not as key presses, so it is
    // a separate way into the encoder.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("文"));
    QCoreApplication::sendEvent(part<TerminalView>(w, "TTDisp"), &composed);
    QGuiApplication::clipboard()->setText(QStringLiteral("中文"));
    part<TerminalControls>(w, "terminalControls")->N14->trigger();
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_Z);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), zhong + wen + zhong + wen + 'z', kWaitMs);
}

void TestTerminal::deviceTextShowsInTheChosenEncoding_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    const QByteArray gbk("\xc4\xe3\xba\xc3 ok");
    const QByteArray utf8("\xe4\xbd\xa0\xe5\xa5\xbd ok");
    QTest::newRow("GBK") << kTerminalEncodingCaptions[0] << gbk << QStringLiteral("你好 ok");
    QTest::newRow("UTF-8") << kTerminalEncodingCaptions[1] << utf8 << QStringLiteral("你好 ok");
    // The same GBK bytes as in the first row, but each byte shows as one Latin-1 character, so two
    // Chinese characters become four.
    QTest::newRow("raw bytes") << kTerminalEncodingCaptions[2] << gbk << QString::fromLatin1("\xc4\xe3\xba\xc3 ok");
}

void TestTerminal::deviceTextShowsInTheChosenEncoding()
{
    QFETCH(QString, caption);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    chooseEncoding(caption);
    // The CR makes the text start in column 1, and the row is asked of the view, so the check does
    // not depend on where the cursor was.
    feedFromDevice("\r" + bytes);
    // The blank after the expected text matters: a stray character left over from decoding would
    // take its place.
    QVERIFY2(part<TerminalView>(w, "TTDisp")->rowText(part<TerminalView>(w, "TTDisp")->cursorRow()).startsWith(shown + QLatin1Char(' ')),
             qPrintable(part<TerminalView>(w, "TTDisp")->rowText(part<TerminalView>(w, "TTDisp")->cursorRow())));
}

void TestTerminal::chosenEncodingIsStoredForTheNextStart()
{
    chooseEncoding(kTerminalEncodingCaptions[0]);
    // The encoding is stored by name and not by its position in the list, so reordering the
    // captions would not change what a stored setting means.
    QCOMPARE(QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).value(QStringLiteral("TerminalEncoding")).toString(),
             QStringLiteral("GBK"));
    restartProgram();
    QCOMPARE(m_app->ConfigForm->TerminalEncodingBox->currentText(), kTerminalEncodingCaptions[0]);
    // Checks the decoder as well as the dialog: the restored choice must be in force in the
    // terminal, not merely displayed.
    feedFromDevice("\r\xd6\xd0\xce\xc4 ");
    QVERIFY2(part<TerminalView>(w, "TTDisp")->rowText(part<TerminalView>(w, "TTDisp")->cursorRow()).startsWith(QStringLiteral("中文 ")),
             qPrintable(part<TerminalView>(w, "TTDisp")->rowText(part<TerminalView>(w, "TTDisp")->cursorRow())));
}

// A file without the key, or with an empty or unknown value, keeps the locale's default.
void TestTerminal::storedEncodingIsReadAtStart_data()
{
    QTest::addColumn<QVariant>("stored");   // an invalid variant: no such key
    QTest::addColumn<int>("expected");
    // The default depends on the locale of the machine running the test, so it is worked out here
    // and not written as a fixed encoding.
    const int fallback = int(systemDefaultEncoding());
    QTest::newRow("absent") << QVariant() << fallback;
    QTest::newRow("empty") << QVariant(QString()) << fallback;
    QTest::newRow("unknown") << QVariant(QStringLiteral("EBCDIC")) << fallback;
    QTest::newRow("GBK") << QVariant(QStringLiteral("GBK")) << int(text::Encoding::Gbk);
    QTest::newRow("UTF-8") << QVariant(QStringLiteral("UTF-8")) << int(text::Encoding::Utf8);
    QTest::newRow("raw bytes") << QVariant(QStringLiteral("RawBytes")) << int(text::Encoding::RawBytes);
}

void TestTerminal::storedEncodingIsReadAtStart()
{
    QFETCH(QVariant, stored);
    QFETCH(int, expected);
    {
        // The inner block ends before the restart, because QSettings writes pending changes when
        // it is destroyed and the new program has to find them.
        QSettings settings(QStringLiteral("Varnex"), QStringLiteral("Settings"));
        settings.setValue(QStringLiteral("MaxSockNum"), QStringLiteral("20"));   // the file exists
        if (stored.isValid())
            settings.setValue(QStringLiteral("TerminalEncoding"), stored.toString());
        else
            settings.remove(QStringLiteral("TerminalEncoding"));
    }
    restartProgram();
    // The emulator shows what the terminal really uses and the combo box what the operator sees;
    // both must follow the stored value.
    QCOMPARE(int(part<TerminalView>(w, "TTDisp")->emulator().encoding()), expected);
    QCOMPARE(m_app->ConfigForm->TerminalEncodingBox->currentIndex(), encodingIndex(text::Encoding(expected)));
}

// The answer-back is the operator's to set in the settings dialog (none by default), and goes
// out through the port the terminal is bound to.
void TestTerminal::enqIsAnsweredThroughTheBoundPort()
{
    feedFromDevice("\x05");
    // The ENQ brought no reply, because the answer-back is empty until it is set.
    QCOMPARE(m_device->received(), QByteArray("\x1b[0n"));   // the marker's answer alone
    m_app->ConfigForm->show();
    m_app->ConfigForm->AnswerbackEdit->setText(QStringLiteral("APROterm"));
    m_app->ConfigForm->Button1->click();
    QCOMPARE(QSettings(QStringLiteral("Varnex"), QStringLiteral("Settings")).value(QStringLiteral("Answerback")).toString(),
             QStringLiteral("APROterm"));
    // Sent without the marker, so that what arrives next is the answer-back alone.
    m_device->send("\x05");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0nAPROterm"), kWaitMs);
    part<TerminalRouting>(w, "terminalRouting")->BindTerminal(nullptr);
    // Given directly to the view. The total at the end holds exactly two answers, one for each ENQ
    // from the device, so this one was neither sent nor kept for the port bound afterwards.
    part<TerminalView>(w, "TTDisp")->feed("\x05");   // unbound: the answer goes nowhere
    part<TerminalRouting>(w, "terminalRouting")->BindTerminal(part<HostedPort>(w, "ApdComPort1"));
    m_device->send("\x05");
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray("\x1b[0nAPROtermAPROterm"), kWaitMs);
}

void TestTerminal::bellIsCapturedButNotRung()
{
    const QString path = m_dir->filePath(QStringLiteral("capture.txt"));
    QVERIFY(part<SessionCapture>(w, "TerminalCapture")->startReplacing(path));
    QSignalSpy bells(part<TerminalView>(w, "TTDisp"), &TerminalView::bell);
    // The literal is split because b is a hex digit: written in one piece, \x07b would be read as
    // a single escape.
    feedFromDevice("a\x07" "b");
    // The capture is ended before the file is read, so that it is complete on disk.
    part<SessionCapture>(w, "TerminalCapture")->stop();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds the raw bytes from the device, the bell and feedFromDevice's marker included,
    // but not the terminal's own answer, which went the other way.
    QCOMPARE(file.readAll(), QByteArray("a\x07" "b\x1b[5n"));
    QCOMPARE(bells.count(), 0);
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(1), padded(QStringLiteral("ab")));
}

// A router's prompt shows "#", and a copy of it puts "#" on the clipboard, never "£" that a
// paste would then send to the device. The host can still choose the United Kingdom set.
void TestTerminal::hashShowsAndCopiesAsHash()
{
    QCOMPARE(part<TerminalView>(w, "TTDisp")->emulator().characterSet(), vt::CharSet::UsAscii);
    // ESC ( A selects the United Kingdom set, in which the byte for # shows as £, and ESC ( B goes
    // back to ASCII. The same byte is sent on both rows, so only the chosen set makes the
    // difference.
    feedFromDevice("Router#\r\n\x1b(A#\x1b(B");
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(1), padded(QStringLiteral("Router#")));
    QCOMPARE(part<TerminalView>(w, "TTDisp")->rowText(2), padded(QStringLiteral("£")));
    // Seven columns, exactly the length of "Router#", so neither padding nor a line end gets into
    // the copy.
    part<TerminalView>(w, "TTDisp")->select(1, 0, 1, 7);
    QTest::keyClick(part<TerminalView>(w, "TTDisp"), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Router#"));
}

// --- keyboard focus ------------------------------------------------------------------------------

// The operator clicks a button of the window (a dialog it opens is answered); the keyboard is
// then the terminal's: a space typed next reaches the device and does not click the button
// again.
void TestTerminal::keyboardIsBackOnTheTerminal_data()
{
    QTest::addColumn<QString>("button");
    // Empty when the button opens no dialog; nothing is then set up to answer one.
    QTest::addColumn<QString>("answer");   // what is done in the dialog it opens
    QTest::newRow("start a capture") << "Button2" << "choose a file";
    QTest::newRow("settings, closed without OK") << "Button9" << "close settings";
    QTest::newRow("settings, OK") << "Button9" << "OK";
    QTest::newRow("help") << "BitBtn6" << "close help";
    QTest::newRow("show the log") << "ToolButton2" << "";
    QTest::newRow("show the send window") << "ToolButton1" << "";
}

void TestTerminal::keyboardIsBackOnTheTerminal()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    const QString capturePath = m_dir->filePath(QStringLiteral("session.txt"));
    if (answer == "choose a file") {
        whenModal<QFileDialog>([capturePath](QFileDialog *dialog) {
            dialog->setDirectory(QFileInfo(capturePath).absolutePath());
            // fileNameEdit is the name of the line edit inside Qt's own file dialog, so this
            // depends on the dialog not being the platform's native one.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QFileInfo(capturePath).fileName());
            // accept is protected in QFileDialog but public in QDialog. The call is virtual, so
            // the file dialog's own version still runs.
            static_cast<QDialog *>(dialog)->accept();
        });
    } else if (answer == "close settings") {
        whenModal<TConfigForm>([](TConfigForm *dialog) { dialog->close(); });
    } else if (answer == "OK") {
        whenModal<TConfigForm>([](TConfigForm *dialog) { QTest::mouseClick(dialog->Button1, Qt::LeftButton); });
    } else if (answer == "close help") {
        whenModal<TAboutForm>([](TAboutForm *dialog) { dialog->close(); });
    }
    auto *clicked = w->findChild<QAbstractButton *>(button);
    QVERIFY(clicked);
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTest::mouseClick(clicked, Qt::LeftButton);
    // The click has returned, so a dialog it opened must already be closed. A modal one still
    // showing would keep the keyboard away from the terminal.
    QVERIFY(!QApplication::activeModalWidget());
    // This is the window's own record of its focus widget, which holds even while the window is
    // not active; the application-wide focus is checked after activation.
    QCOMPARE(w->focusWidget(), part<TerminalView>(w, "TTDisp"));
    w->activateWindow();   // what the window manager does when a dialog has closed
    QVERIFY(QTest::qWaitForWindowActive(w));
    QTRY_COMPARE(QApplication::focusWidget(), part<TerminalView>(w, "TTDisp"));   // activation settles in its own time

    // Noted before the space is typed: had the focus stayed on the capture button, the space would
    // click it again and change this state.
    const bool capturing = part<SessionCapture>(w, "TerminalCapture")->isCapturing();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(m_device->received(), QByteArray(" "), kWaitMs);
    QCOMPARE(part<SessionCapture>(w, "TerminalCapture")->isCapturing(), capturing);   // the space did not stop it
    // The capture runs in the row that chose a file and in no other, so the check above was made
    // on a running capture at least once.
    QCOMPARE(capturing, answer == "choose a file");
    part<SessionCapture>(w, "TerminalCapture")->stop();
}

// QTEST_MAIN creates a full QApplication, which the widgets need. The moc output is included below
// it because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(TestTerminal)
#include "tst_terminal.moc"
