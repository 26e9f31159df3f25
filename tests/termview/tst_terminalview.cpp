// The terminal widget on its own, offscreen: keys, selection and copy, scrolling, capture,
// colours and how often it paints.
#include "components/TextEncoding.h"
#include "termview/TerminalView.h"
#include "console/SessionCapture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPainter>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// "line 1" CR LF ... "line n" CR LF: numbered lines that scroll the screen.
QByteArray numberedLines(int first, int last)
{
    QByteArray bytes;
    for (int n = first; n <= last; ++n)
        bytes += "line " + QByteArray::number(n) + "\r\n";
    return bytes;
}

QString padded(const QString &text)
{
    return text.leftJustified(TerminalView::kColumns, QLatin1Char(' '));
}

// The pixels of an image that are not the background: what was drawn.
QList<QPoint> drawnPixels(const QImage &image, const QRect &area, const QColor &background)
{
    QList<QPoint> drawn;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (QColor(image.pixel(x, y)) != background)
                drawn << QPoint(x, y);
        }
    }
    return drawn;
}

// WCAG contrast ratio of two colours, 1 (none) to 21 (black on white).
qreal contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto linear = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const qreal la = luminance(a);
    const qreal lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QByteArray transmitted(const QSignalSpy &spy)
{
    QByteArray bytes;
    for (const QList<QVariant> &call : spy)
        bytes += call.at(0).toByteArray();
    return bytes;
}

} // namespace

class TestTerminalView : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void selectionText_data();
    void selectionText();
    void selectionStaysOnItsText();
    void copyWithoutSelectionLeavesClipboard();
    void mouseDragSelectsAndCopyKeyCopies_data();
    void mouseDragSelectsAndCopyKeyCopies();

    void keysSend_data();
    void keysSend();
    void keyDownSeesOnlyKeysTheMapDidNotTake();
    void keyPressHandlerCanStopACharacter();
    void withoutKeyMapKeysOnlyTypeCharacters();
    void composedTextIsTyped();
    void typedTextGoesOutInTheChosenEncoding_data();
    void typedTextGoesOutInTheChosenEncoding();
    void wideCharacterIsSelectedAndCopiedOnce_data();
    void wideCharacterIsSelectedAndCopiedOnce();

    void repliesGoOut();
    void byteHandlerReplacesWatchedBytes();
    void bellWithoutHandler();

    void scrollingClampsToTheBuffer();
    void scrolledBackViewStaysOnItsText();
    void clearAllEmptiesScrollback();

    void captureHoldsExactlyTheBytesReceived_data();
    void captureHoldsExactlyTheBytesReceived();
    void captureStartsAFreshFile();
    void farBehindTerminalSkipsAheadAndTheCaptureKeepsEverything();
    void captureThatCannotBeCreatedFails();
    void captureWriteFailureStopsIt();

    void paintsCellsWithTheirColours();
    void blueStandsApartFromTheNavyBackground();
    void underlineLandsInItsOwnCells();
    void scanLinesAreDrawnWhereNoFontHasThem_data();
    void scanLinesAreDrawnWhereNoFontHasThem();
    void hostHidesAndShowsTheCursor();
    void everyColumnIsReachableInANarrowView();
    void paintingIsNotPerByte();
    void outputLeavesTheScrollBarUnpainted();
    void chineseIsDrawnAcrossBothCells();
    void charactersOutsideTheFontLookAsDrawTextDrawsThem_data();
    void charactersOutsideTheFontLookAsDrawTextDrawsThem();

private:
    std::unique_ptr<TerminalView> m_view;
    std::unique_ptr<SessionCapture> m_capture;   // fed by the view, as the main window wires it
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTerminalView::init()
{
    m_view = std::make_unique<TerminalView>();
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    m_view->setFont(font);
    m_view->resize(m_view->sizeHint());
    m_capture = std::make_unique<SessionCapture>();
    connect(m_view.get(), &TerminalView::fed, m_capture.get(), &SessionCapture::record);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestTerminalView::cleanup()
{
    m_view.reset();
    m_capture.reset();
    m_dir.reset();
}

// --- selection and copy ----------------------------------------------------------------------

void TestTerminalView::selectionText_data()
{
    // Rows 1 to 3 hold "first row", "second", "third"; positions are boundaries between cells.
    QTest::addColumn<QList<int>>("selection");   // from row, from column, to row, to column
    QTest::addColumn<QString>("text");
    const QString first = QStringLiteral("first row");
    QTest::newRow("inside one row") << QList<int>{1, 0, 1, 5} << QStringLiteral("first");
    QTest::newRow("backwards") << QList<int>{1, 5, 1, 0} << QStringLiteral("first");
    QTest::newRow("row to its end: full width")
        << QList<int>{1, 6, 1, 80} << padded(first).mid(6);
    QTest::newRow("blanks inside the row stay") << QList<int>{1, 6, 1, 12} << QStringLiteral("row   ");
    QTest::newRow("three rows")
        << QList<int>{1, 6, 3, 3}
        << padded(first).mid(6) + QStringLiteral("\r\n") + padded(QStringLiteral("second"))
               + QStringLiteral("\r\nthi");
    QTest::newRow("ends at the start of a row")
        << QList<int>{2, 0, 3, 0} << padded(QStringLiteral("second")) + QStringLiteral("\r\n");
    QTest::newRow("from the scrollback")
        << QList<int>{0, 0, 1, 5} << padded(QString()) + QStringLiteral("\r\nfirst");
}

void TestTerminalView::selectionText()
{
    QFETCH(QList<int>, selection);
    QFETCH(QString, text);
    m_view->feed("first row\r\nsecond\r\nthird");
    QVERIFY(!m_view->hasSelection());
    m_view->select(selection[0], selection[1], selection[2], selection[3]);
    QVERIFY(m_view->hasSelection());
    QCOMPARE(m_view->selectedText(), text);
    QVERIFY(m_view->copySelection());
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

void TestTerminalView::selectionStaysOnItsText()
{
    m_view->feed(numberedLines(1, 25).chopped(2));   // line 25 on row 25, nothing scrolled
    m_view->select(3, 0, 3, 6);
    QCOMPARE(m_view->selectedText(), QStringLiteral("line 3"));
    m_view->feed("\r\n" + numberedLines(26, 30).chopped(2));   // five rows go into the scrollback
    QCOMPARE(m_view->rowText(-2).trimmed(), QStringLiteral("line 3"));
    QCOMPARE(m_view->selectedText(), QStringLiteral("line 3"));
}

void TestTerminalView::copyWithoutSelectionLeavesClipboard()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    m_view->feed("text");
    m_view->select(1, 2, 1, 2);   // an empty selection is none
    QVERIFY(!m_view->hasSelection());
    QVERIFY(!m_view->copySelection());
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

void TestTerminalView::mouseDragSelectsAndCopyKeyCopies_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+C") << int(Qt::Key_C);
    QTest::newRow("Ctrl+Insert") << int(Qt::Key_Insert);
}

void TestTerminalView::mouseDragSelectsAndCopyKeyCopies()
{
    QFETCH(int, key);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    m_view->feed("hello world");
    const QFontMetricsF metrics(m_view->font());
    const auto at = [&](int row, int column) {
        const qreal height = std::ceil(metrics.height());
        return QPoint(int(column * metrics.horizontalAdvance(QLatin1Char('M'))), int((row - 0.5) * height));
    };
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, at(1, 6));
    QTest::mouseMove(m_view.get(), at(1, 11));
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, at(1, 11));
    QCOMPARE(m_view->selectedText(), QStringLiteral("world"));

    QGuiApplication::clipboard()->setText(QString());
    QSignalSpy sent(m_view.get(), &TerminalView::transmit);
    QSignalSpy keyDowns(m_view.get(), &TerminalView::keyDown);
    QTest::keyClick(m_view.get(), Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("world"));
    QCOMPARE(sent.count(), 0);
    for (const QList<QVariant> &keyDown : keyDowns)   // only the Ctrl key itself goes on
        QCOMPARE(keyDown.at(0).toInt(), int(Qt::Key_Control));

    // Without a selection Ctrl+C is just the character 0x03.
    m_view->clearSelection();
    QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(transmitted(sent), QByteArray("\x03"));
}

// --- keys --------------------------------------------------------------------------------------

void TestTerminalView::keysSend_data()
{
    QTest::addColumn<QByteArray>("hostSetup");   // modes the host set first
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QByteArray>("sent");
    const int none = Qt::NoModifier;
    const int keypad = Qt::KeypadModifier;
    QTest::newRow("Backspace") << QByteArray() << int(Qt::Key_Backspace) << none << QByteArray("\x08");
    QTest::newRow("Shift+Backspace") << QByteArray() << int(Qt::Key_Backspace) << int(Qt::ShiftModifier)
                                     << QByteArray("\x08");
    QTest::newRow("Delete") << QByteArray() << int(Qt::Key_Delete) << none << QByteArray("\x7f");
    QTest::newRow("F11") << QByteArray() << int(Qt::Key_F11) << none << QByteArray("\x08");
    QTest::newRow("F12") << QByteArray() << int(Qt::Key_F12) << none << QByteArray("\x0a");
    QTest::newRow("Shift+Enter") << QByteArray() << int(Qt::Key_Return) << int(Qt::ShiftModifier)
                                 << QByteArray("\x0a");
    QTest::newRow("Enter") << QByteArray() << int(Qt::Key_Return) << none << QByteArray("\r");
    QTest::newRow("Enter in new-line mode") << QByteArray("\x1b[20h") << int(Qt::Key_Return) << none
                                            << QByteArray("\r\n");
    QTest::newRow("Up") << QByteArray() << int(Qt::Key_Up) << none << QByteArray("\x1b[A");
    QTest::newRow("Left, application cursor keys") << QByteArray("\x1b[?1h") << int(Qt::Key_Left) << none
                                                   << QByteArray("\x1bOD");
    QTest::newRow("Up in VT52 mode") << QByteArray("\x1b[?2l") << int(Qt::Key_Up) << none
                                     << QByteArray("\x1b" "A");
    QTest::newRow("F1 is PF1") << QByteArray() << int(Qt::Key_F1) << none << QByteArray("\x1bOP");
    QTest::newRow("keypad 7, numeric") << QByteArray() << int(Qt::Key_7) << keypad << QByteArray("7");
    QTest::newRow("keypad Home is keypad 7") << QByteArray("\x1b=") << int(Qt::Key_Home) << keypad
                                             << QByteArray("\x1bOw");
    QTest::newRow("keypad + is keypad -") << QByteArray() << int(Qt::Key_Plus) << keypad << QByteArray("-");
    QTest::newRow("keypad Enter, application") << QByteArray("\x1b=") << int(Qt::Key_Enter) << keypad
                                               << QByteArray("\x1bOM");
    QTest::newRow("Ctrl+Space") << QByteArray() << int(Qt::Key_Space) << int(Qt::ControlModifier)
                                << QByteArray(1, '\0');
    QTest::newRow("letter") << QByteArray() << int(Qt::Key_A) << none << QByteArray("a");
    QTest::newRow("Ctrl+letter") << QByteArray() << int(Qt::Key_A) << int(Qt::ControlModifier)
                                 << QByteArray("\x01");
    QTest::newRow("Ctrl+[ is ESC") << QByteArray() << int(Qt::Key_BracketLeft) << int(Qt::ControlModifier)
                                   << QByteArray("\x1b");
    QTest::newRow("Tab stays a character") << QByteArray() << int(Qt::Key_Tab) << none << QByteArray("\t");
    QTest::newRow("Escape") << QByteArray() << int(Qt::Key_Escape) << none << QByteArray("\x1b");
    QTest::newRow("Alt+letter types nothing") << QByteArray() << int(Qt::Key_X) << int(Qt::AltModifier)
                                              << QByteArray();
    QTest::newRow("Page Up sends nothing") << QByteArray() << int(Qt::Key_PageUp) << none << QByteArray();
    QTest::newRow("F5 sends nothing") << QByteArray() << int(Qt::Key_F5) << none << QByteArray();
}

void TestTerminalView::keysSend()
{
    QFETCH(QByteArray, hostSetup);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QByteArray, sent);
    m_view->setKeyMap(vt::vt100Key);
    m_view->feed(hostSetup);
    QSignalSpy spy(m_view.get(), &TerminalView::transmit);
    QTest::keyClick(m_view.get(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(transmitted(spy), sent);
}

void TestTerminalView::keyDownSeesOnlyKeysTheMapDidNotTake()
{
    m_view->setKeyMap(vt::vt100Key);
    QSignalSpy keyDowns(m_view.get(), &TerminalView::keyDown);
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QTest::keyClick(m_view.get(), Qt::Key_Backspace);
    QCOMPARE(keyDowns.count(), 0);
    QTest::keyClick(m_view.get(), Qt::Key_PageUp);
    QTest::keyClick(m_view.get(), Qt::Key_Q);
    QCOMPARE(keyDowns.count(), 2);
    QCOMPARE(keyDowns.at(0).at(0).toInt(), int(Qt::Key_PageUp));
    QCOMPARE(keyDowns.at(1).at(0).toInt(), int(Qt::Key_Q));
}

void TestTerminalView::keyPressHandlerCanStopACharacter()
{
    QByteArray seen;
    m_view->setKeyPressHandler([&](char &c) {
        seen += c;
        if (c == 'x')
            c = 0;
        else if (c == 'y')
            c = 'Y';
    });
    QSignalSpy spy(m_view.get(), &TerminalView::transmit);
    QTest::keyClicks(m_view.get(), QStringLiteral("axy"));
    QCOMPARE(seen, QByteArray("axy"));
    QCOMPARE(transmitted(spy), QByteArray("aY"));
}

void TestTerminalView::withoutKeyMapKeysOnlyTypeCharacters()
{
    QSignalSpy spy(m_view.get(), &TerminalView::transmit);
    QTest::keyClick(m_view.get(), Qt::Key_Up);
    QTest::keyClick(m_view.get(), Qt::Key_F1);
    QCOMPARE(transmitted(spy), QByteArray());
}

void TestTerminalView::composedTextIsTyped()
{
    QByteArray seen;
    m_view->setKeyPressHandler([&](char &c) { seen += c; });
    QSignalSpy spy(m_view.get(), &TerminalView::transmit);
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("中文"));
    QCoreApplication::sendEvent(m_view.get(), &composed);
    QCOMPARE(transmitted(spy), QStringLiteral("中文").toLocal8Bit());
    QCOMPARE(seen, QStringLiteral("中文").toLocal8Bit());   // byte by byte, as typed characters
}

void TestTerminalView::typedTextGoesOutInTheChosenEncoding_data()
{
    QTest::addColumn<int>("encoding");
    QTest::addColumn<bool>("inputMethod");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray gbk("\xd6\xd0\xce\xc4");
    const QByteArray utf8("\xe4\xb8\xad\xe6\x96\x87");
    for (const bool inputMethod : {false, true}) {
        const char *how = inputMethod ? "input method" : "keys";
        QTest::addRow("gbk, %s", how) << int(text::Encoding::Gbk) << inputMethod << gbk;
        QTest::addRow("utf-8, %s", how) << int(text::Encoding::Utf8) << inputMethod << utf8;
        // One byte a character: what raw bytes cannot carry goes out as '?'.
        QTest::addRow("raw bytes, %s", how) << int(text::Encoding::RawBytes) << inputMethod << QByteArray("??");
    }
}

void TestTerminalView::typedTextGoesOutInTheChosenEncoding()
{
    QFETCH(int, encoding);
    QFETCH(bool, inputMethod);
    QFETCH(QByteArray, bytes);
    const auto chosen = text::Encoding(encoding);
    m_view->setEncoding(chosen, gbkTable(), [chosen](const QString &text) { return encodeText(text, chosen); });
    QSignalSpy spy(m_view.get(), &TerminalView::transmit);
    if (inputMethod) {
        QInputMethodEvent composed;
        composed.setCommitString(QStringLiteral("中文"));
        QCoreApplication::sendEvent(m_view.get(), &composed);
    } else {
        // Chinese text comes as key events carrying it (keyClicks cannot type it).
        QTest::sendKeyEvent(QTest::Press, m_view.get(), Qt::Key_unknown, QStringLiteral("中"), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Press, m_view.get(), Qt::Key_unknown, QStringLiteral("文"), Qt::NoModifier);
    }
    QCOMPARE(transmitted(spy), bytes);
}

void TestTerminalView::wideCharacterIsSelectedAndCopiedOnce_data()
{
    QTest::addColumn<QList<int>>("selection");   // row 1: from column, to column
    QTest::addColumn<QString>("text");
    QTest::newRow("both characters") << QList<int>{0, 5} << QStringLiteral("你好!");
    QTest::newRow("one character") << QList<int>{0, 2} << QStringLiteral("你");
    QTest::newRow("from its left half on") << QList<int>{2, 4} << QStringLiteral("好");
    // Half a wide character selected gives the whole character.
    QTest::newRow("its right half") << QList<int>{1, 2} << QStringLiteral("你");
    QTest::newRow("its left half") << QList<int>{0, 1} << QStringLiteral("你");
    QTest::newRow("right half to left half") << QList<int>{1, 3} << QStringLiteral("你好");
}

void TestTerminalView::wideCharacterIsSelectedAndCopiedOnce()
{
    QFETCH(QList<int>, selection);
    QFETCH(QString, text);
    m_view->setEncoding(text::Encoding::Gbk, gbkTable(), {});
    m_view->feed("\xc4\xe3\xba\xc3!");
    QCOMPARE(m_view->cursorRow(), 1);
    QCOMPARE(m_view->emulator().cursorColumn(), 6);
    m_view->select(1, selection[0], 1, selection[1]);
    QVERIFY(m_view->copySelection());
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
}

// --- host side ---------------------------------------------------------------------------------

void TestTerminalView::repliesGoOut()
{
    QSignalSpy spy(m_view.get(), &TerminalView::transmit);
    m_view->feed("\x05");   // no answer-back unless one is set: noise on a line types nothing
    QCOMPARE(spy.count(), 0);
    m_view->setAnswerback("APROterm");
    m_view->feed("\x05");
    QCOMPARE(transmitted(spy), QByteArray("APROterm"));
    spy.clear();
    m_view->feed("ab\x1b[6n");
    QCOMPARE(transmitted(spy), QByteArray("\x1b[1;3R"));

    // Every answer to one block leaves in one write, in order.
    spy.clear();
    m_view->feed("\x05x\x1b[5n\x1b[6n\x05");
    QCOMPARE(spy.count(), 1);
    QCOMPARE(transmitted(spy), QByteArray("APROterm\x1b[0n\x1b[1;4RAPROterm"));

    // A terminal that leaves the answers to another answers nothing, and sees it all.
    spy.clear();
    m_view->setAnswering(false);
    m_view->feed("\x05\x1b[5n\x1b[6n\x1b[cseen");
    QCOMPARE(spy.count(), 0);
    QVERIFY(m_view->rowText(m_view->cursorRow()).contains(QStringLiteral("seen")));
}

void TestTerminalView::byteHandlerReplacesWatchedBytes()
{
    static constexpr std::uint8_t watched[] = {'#', 0x07};
    QByteArray offered;
    m_view->setByteHandler(watched, [&](char byte, QByteArray &replacement) {
        offered += byte;
        if (byte == '#')
            replacement = "<hash>";
        else
            replacement.clear();
        return true;
    });
    QSignalSpy bells(m_view.get(), &TerminalView::bell);
    m_view->feed("a#b\x07" "c");
    QCOMPARE(offered, QByteArray("#\x07"));
    QCOMPARE(m_view->rowText(1).trimmed(), QStringLiteral("a<hash>bc"));
    QCOMPARE(bells.count(), 0);
}

void TestTerminalView::bellWithoutHandler()
{
    QSignalSpy bells(m_view.get(), &TerminalView::bell);
    m_view->feed("\x07x\x07");
    QCOMPARE(bells.count(), 2);
}

// --- scrolling ---------------------------------------------------------------------------------

void TestTerminalView::scrollingClampsToTheBuffer()
{
    m_view->resize(m_view->width(), m_view->sizeHint().height());
    QCOMPARE(m_view->visibleRows(), TerminalView::kRows);
    QCOMPARE(m_view->topRow(), 1);
    m_view->scrollLines(-3);
    QCOMPARE(m_view->topRow(), -2);
    m_view->scrollPages(-1);
    QCOMPARE(m_view->topRow(), -27);
    m_view->scrollLines(1);
    QCOMPARE(m_view->topRow(), -26);
    m_view->setTopRow(-1000);
    QCOMPARE(m_view->topRow(), TerminalView::kFirstRow);
    m_view->scrollPages(100);
    QCOMPARE(m_view->topRow(), 1);
    m_view->setTopRow(7);
    QCOMPARE(m_view->topRow(), 1);

    // A smaller view shows fewer rows; its bottom position still ends with row 25.
    m_view->resize(m_view->width(), m_view->sizeHint().height() * 10 / TerminalView::kRows + 3);
    QCOMPARE(m_view->visibleRows(), 10);
    QCOMPARE(m_view->topRow(), 16);
    m_view->scrollPages(-1);
    QCOMPARE(m_view->topRow(), 6);
    m_view->scrollToBottom();
    QCOMPARE(m_view->topRow(), 16);
}

void TestTerminalView::scrolledBackViewStaysOnItsText()
{
    m_view->feed(numberedLines(1, 100));
    m_view->scrollLines(-10);
    const int top = m_view->topRow();
    const QString shown = m_view->rowText(top);
    m_view->feed(numberedLines(101, 140));
    QCOMPARE(m_view->topRow(), top - 40);
    QCOMPARE(m_view->rowText(m_view->topRow()), shown);
    // Text that leaves the buffer takes the view to the oldest row, no further.
    m_view->feed(numberedLines(141, 1000));
    QCOMPARE(m_view->topRow(), TerminalView::kFirstRow);
    // At the bottom position the view follows the output.
    m_view->scrollToBottom();
    m_view->feed(numberedLines(1001, 1005));
    QCOMPARE(m_view->topRow(), 1);
}

// Output arrives faster than the terminal interprets it: feeding never waits for the
// interpreting, the terminal skips ahead once far behind and says so on its screen, the capture
// has every byte, and what comes after the flood shows as usual.
void TestTerminalView::farBehindTerminalSkipsAheadAndTheCaptureKeepsEverything()
{
    m_view->setEncoding(text::Encoding::Utf8, {}, [](const QString &text) { return text.toUtf8(); });
    const QString path = m_dir->filePath(QStringLiteral("capture.txt"));
    QVERIFY(m_capture->startReplacing(path));
    QByteArray slow;   // dense with colours: well over one slice of interpreting
    while (slow.size() < (4 << 20))
        slow += "\x1b[1;31mred\x1b[0m \x1b[42mgreen\x1b[0m \x1b[7;33mx\x1b[0m\r\n";
    QByteArray all = slow;
    m_view->feed(slow);
    QVERIFY(m_view->waitingBytes() > 0);   // the rest comes in later passes
    const QByteArray quiet(64 << 10, '\0');   // shows nothing, so the notice stays in sight
    while (all.size() < slow.size() + TerminalView::kMostBehind) {
        m_view->feed(quiet);
        all += quiet;
    }
    QVERIFY(m_view->skippedBytes() > 0);
    QTRY_COMPARE(m_view->waitingBytes(), 0);
    m_view->feed("after the flood");
    all += "after the flood";
    QCOMPARE(m_view->waitingBytes(), 0);

    const QString notice = TerminalView::skipNotice(m_view->skippedBytes());
    QStringList screen;
    for (int row = 1; row <= 25; ++row)
        screen << m_view->rowText(row);
    QVERIFY2(screen.join(u'\n').contains(notice), qPrintable(screen.join(u'\n')));
    QVERIFY(m_view->rowText(m_view->cursorRow()).startsWith(QStringLiteral("after the flood")));
    m_capture->stop();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == all);
}

void TestTerminalView::clearAllEmptiesScrollback()
{
    m_view->feed(numberedLines(1, 60));
    m_view->scrollLines(-5);
    m_view->select(-2, 0, 3, 4);
    m_view->clearAll();
    QVERIFY(!m_view->hasSelection());
    QCOMPARE(m_view->topRow(), 1);
    QCOMPARE(m_view->emulator().cursorRow(), 1);
    QCOMPARE(m_view->emulator().cursorColumn(), 1);
    for (int row = TerminalView::kFirstRow; row <= TerminalView::kLastRow; ++row)
        QCOMPARE(m_view->rowText(row), padded(QString()));
}

// --- capture -----------------------------------------------------------------------------------

// Whatever the screen's encoding: the file holds what came over the wire.
void TestTerminalView::captureHoldsExactlyTheBytesReceived_data()
{
    QTest::addColumn<int>("encoding");
    QTest::newRow("raw bytes") << int(text::Encoding::RawBytes);
    QTest::newRow("gbk") << int(text::Encoding::Gbk);
    QTest::newRow("utf-8") << int(text::Encoding::Utf8);
}

void TestTerminalView::captureHoldsExactlyTheBytesReceived()
{
    QFETCH(int, encoding);
    m_view->setEncoding(text::Encoding(encoding), gbkTable(), {});
    QByteArray everyByte(256, '\0');
    for (int i = 0; i < 256; ++i)
        everyByte[i] = char(i);
    const QList<QByteArray> blocks = {everyByte, "\x1b[2J\x1b[H\x07", "\r\n\r", QByteArray(70000, 'x'),
                                      "\xc4\xe3\xe4\xbd", "\xa0 half"};
    static constexpr std::uint8_t bel[] = {0x07};
    m_view->setByteHandler(bel, [](char, QByteArray &replacement) { replacement.clear(); return true; });

    const QString path = m_dir->filePath(QStringLiteral("capture.txt"));
    QVERIFY(m_capture->startReplacing(path));
    QVERIFY(m_capture->isCapturing());
    QByteArray all;
    for (const QByteArray &block : blocks) {
        m_view->feed(block);
        all += block;
        QFile file(path);   // complete after every block, while the capture runs
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), all);
    }
    m_capture->stop();
    QVERIFY(!m_capture->isCapturing());
    m_view->feed("after the stop");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), all);
    QCOMPARE(m_capture->file(), path);   // kept after the stop
}

void TestTerminalView::captureStartsAFreshFile()
{
    const QString path = m_dir->filePath(QStringLiteral("old.txt"));
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old content that is longer");
    }
    QVERIFY(m_capture->startReplacing(path));
    QCOMPARE(QFileInfo(path).size(), 0);
    m_view->feed("new");
    m_capture->stop();
    QVERIFY(m_capture->startReplacing(path));   // a second start begins anew as well
    m_view->feed("again");
    m_capture->stop();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("again"));
}

void TestTerminalView::captureThatCannotBeCreatedFails()
{
    QVERIFY(!m_capture->startReplacing(m_dir->filePath(QStringLiteral("no/such/folder/capture.txt"))));
    QVERIFY(!m_capture->isCapturing());
    QVERIFY(!m_capture->errorString().isEmpty());
    m_view->feed("still shown");
    QCOMPARE(m_view->rowText(1).trimmed(), QStringLiteral("still shown"));
}

void TestTerminalView::captureWriteFailureStopsIt()
{
    QVERIFY(m_capture->startReplacing(QStringLiteral("/dev/full")));   // every write fails: no space left
    QSignalSpy failed(m_capture.get(), &SessionCapture::failed);
    m_view->feed("data");
    QCOMPARE(failed.count(), 1);
    QVERIFY(!failed.at(0).at(0).toString().isEmpty());
    QVERIFY(!m_capture->isCapturing());
    QCOMPARE(m_view->rowText(1).trimmed(), QStringLiteral("data"));
}

// --- painting ----------------------------------------------------------------------------------

// 你好 in GBK, in a Latin terminal font: each ideograph comes from the installed CJK font
// (by font fallback) and is drawn across both its cells; the cells after them stay empty.
void TestTerminalView::chineseIsDrawnAcrossBothCells()
{
    const QColor black(0, 0, 0);
    const QColor silver(192, 192, 192);
    m_view->setBackgroundColour(black);
    m_view->setTextColour(silver);
    m_view->clearAll();
    m_view->setEncoding(text::Encoding::Gbk, gbkTable(), {});
    m_view->feed("\xc4\xe3\xba\xc3\r\n");   // the cursor leaves the row
    const QSizeF cell = m_view->cellSize();
    const QImage image = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    image.save(m_dir->filePath(QStringLiteral("nihao.png")));
    const auto cellArea = [&](int column, int width = 1) {
        return QRectF(column * cell.width(), 0, width * cell.width(), cell.height()).toAlignedRect().adjusted(1, 0, -1, -1);
    };
    for (int column = 0; column < 4; ++column)
        QVERIFY2(drawnPixels(image, cellArea(column), black).size() > 4, qPrintable(QStringLiteral("cell %1 is empty").arg(column + 1)));
    QVERIFY(drawnPixels(image, cellArea(4), black).isEmpty());
    QVERIFY(drawnPixels(image, cellArea(5), black).isEmpty());

    // The glyphs are those of the CJK font: the same ideographs drawn in it by hand, in the
    // terminal font's size, give the same pixels.
    const QStringList cjkFamilies = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    QVERIFY2(!cjkFamilies.isEmpty(), "no CJK font installed");
    QImage expected(image.size(), QImage::Format_RGB32);
    expected.fill(black);
    {
        QPainter painter(&expected);
        QFont cjk(cjkFamilies.first());
        cjk.setPixelSize(m_view->font().pixelSize());
        painter.setFont(cjk);
        painter.setPen(silver);
        const qreal baseline = QFontMetricsF(m_view->font()).ascent();
        painter.drawText(QPointF(0, baseline), QStringLiteral("你"));
        painter.drawText(QPointF(2 * cell.width(), baseline), QStringLiteral("好"));
    }
    const QRect both = cellArea(0, 4);
    QCOMPARE(drawnPixels(image, both, black), drawnPixels(expected, both, black));
}

void TestTerminalView::charactersOutsideTheFontLookAsDrawTextDrawsThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("raw");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QStringList>("shown");   // what each cell shows, from the first
    // Raw bytes 0x80 to 0x9F show as characters no font has: an empty box is drawn.
    const QStringList binary{QStringLiteral("\u0081"), QStringLiteral("\u009e"), QStringLiteral("\u0081")};
    QTest::newRow("binary bytes") << QByteArray("\x81\x9e\x81") << true << false << binary;
    QTest::newRow("binary bytes, bold") << QByteArray("\x81\x9e\x81") << true << true << binary;
    // Beyond 16 bits, never on the terminal font's own path: a wide emoji, then a Gothic letter.
    QTest::newRow("beyond U+FFFF") << QByteArray("\xf0\x9f\x98\x80\xf0\x90\x8c\xb0") << false << false
                                   << QStringList{QString::fromUcs4(U"\U0001F600"), QString(),
                                                  QString::fromUcs4(U"\U00010330")};
}

// Such characters are drawn cell by cell as Qt's font fallback draws them; drawText, with the
// same font, colour and baseline, is the measure.
void TestTerminalView::charactersOutsideTheFontLookAsDrawTextDrawsThem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, raw);
    QFETCH(bool, bold);
    QFETCH(QStringList, shown);
    const QColor black(0, 0, 0);
    const QColor silver(192, 192, 192);
    m_view->setBackgroundColour(black);
    m_view->setTextColour(silver);
    m_view->setEncoding(raw ? text::Encoding::RawBytes : text::Encoding::Utf8, nullptr, {});
    m_view->clearAll();

    QImage expected(m_view->size(), QImage::Format_RGB32);
    expected.fill(black);
    {
        QPainter painter(&expected);
        QFont font = m_view->font();
        font.setBold(bold);
        painter.setFont(font);
        painter.setPen(silver);
        const qreal baseline = std::ceil(QFontMetricsF(m_view->font()).ascent());
        for (int column = 0; column < shown.size(); ++column)
            painter.drawText(QPointF(column * m_view->cellSize().width(), baseline), shown[column]);
    }
    const QRect row(0, 0, m_view->width() - 20, int(m_view->cellSize().height()));
    QVERIFY(drawnPixels(expected, row, black).size() > 10);
    // Twice: the second paint draws from what the first worked out.
    for (int pass = 0; pass < 2; ++pass) {
        m_view->feed(QByteArray(bold ? "\x1b[1m" : "\x1b[m") + "\x1b[H" + bytes + "\r\n");
        const QImage image = m_view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawnPixels(image, row, black), drawnPixels(expected, row, black));
    }
}

void TestTerminalView::paintsCellsWithTheirColours()
{
    const QColor navy(0, 0, 128);
    const QColor silver(192, 192, 192);
    m_view->setBackgroundColour(navy);
    m_view->setTextColour(silver);
    m_view->clearAll();
    m_view->feed("\x1b[7m  \x1b[0m  \x1b[41m  ");   // reverse, plain, red background
    const QFontMetricsF metrics(m_view->font());
    const qreal cell = metrics.horizontalAdvance(QLatin1Char('M'));
    const QImage image = m_view->grab().toImage();
    const int y = int(metrics.height() / 2);
    const auto colourAt = [&](int column) { return QColor(image.pixel(int((column + 0.5) * cell), y)); };
    QCOMPARE(colourAt(0), silver);
    QCOMPARE(colourAt(2), navy);
    QCOMPARE(colourAt(4), QColor(128, 0, 0));
    QCOMPARE(colourAt(40), navy);

    m_view->feed("\x1b[?5h");   // reverse screen
    const QImage reversed = m_view->grab().toImage();
    QCOMPARE(QColor(reversed.pixel(int(0.5 * cell), y)), navy);
    QCOMPARE(QColor(reversed.pixel(int(40.5 * cell), y)), silver);

    // Recolouring gives every cell the new background; text colours stay.
    m_view->feed("\x1b[?5l");
    m_view->recolourBackground(QColor(0, 128, 0));
    const QImage recoloured = m_view->grab().toImage();
    QCOMPARE(QColor(recoloured.pixel(int(0.5 * cell), y)), silver);   // still reverse video
    QCOMPARE(QColor(recoloured.pixel(int(2.5 * cell), y)), QColor(0, 128, 0));
    QCOMPARE(QColor(recoloured.pixel(int(40.5 * cell), y)), QColor(0, 128, 0));
}

void TestTerminalView::blueStandsApartFromTheNavyBackground()
{
    const QColor navy(0, 0, 128);
    m_view->setBackgroundColour(navy);
    m_view->clearAll();
    m_view->feed("\x1b[34m\x1b(0aaaa\x1b(B\x1b[0m  \x1b[44m    ");   // checkerboard in blue text; blue cells
    const QSizeF cell = m_view->cellSize();
    const QImage image = m_view->grab().toImage();
    const int y = int(cell.height() / 2);
    QColor text = navy;   // the text's own colour: the drawn pixel that stands out most
    for (const QPoint &p : drawnPixels(image, QRect(0, 0, int(4 * cell.width()), int(cell.height())), navy)) {
        if (contrast(QColor(image.pixel(p)), navy) > contrast(text, navy))
            text = QColor(image.pixel(p));
    }
    QVERIFY2(contrast(text, navy) >= 3, qPrintable(text.name()));
    const QColor blueCell(image.pixel(int(7.5 * cell.width()), y));
    QVERIFY2(contrast(blueCell, navy) >= 1.5, qPrintable(blueCell.name()));
    QVERIFY2(blueCell.blue() > blueCell.red() && blueCell.blue() > blueCell.green(), qPrintable(blueCell.name()));
    QVERIFY2(contrast(blueCell, QColor(192, 192, 192)) >= 3, qPrintable(blueCell.name()));   // silver text on it
}

// Underlined text in red in columns 11 and 12 of row 2: the line lies under those two cells,
// on row 2 and not on the row below it, from the first of them to the last.
void TestTerminalView::underlineLandsInItsOwnCells()
{
    m_view->clearAll();
    m_view->feed("\r\n\x1b[10C\x1b[4;31mUL\x1b[0m");
    const QSizeF cell = m_view->cellSize();
    const QImage image = m_view->grab().toImage();
    const QColor black(Qt::black);
    const int rowTop = int(cell.height());
    const int rowBottom = int(2 * cell.height()) - 1;
    QList<QPoint> drawn;   // in red: the text and its line, not the cursor after them
    for (const QPoint &p : drawnPixels(image, QRect(0, 0, int(16 * cell.width()), int(5 * cell.height())), black)) {
        if (QColor(image.pixel(p)).red() > 64 && QColor(image.pixel(p)).green() < 32)
            drawn << p;
    }
    int lineY = -1;
    for (int y = rowTop; y <= rowBottom; ++y) {
        int across = 0;
        for (const QPoint &p : drawn)
            across += p.y() == y;
        if (across >= int(2 * cell.width()) - 1)
            lineY = y;
    }
    QVERIFY2(lineY >= rowTop, "no underline across the two cells of row 2");
    QVERIFY(lineY > rowTop + cell.height() / 2);   // under the letters
    QVERIFY(QColor(image.pixel(int(std::ceil(10 * cell.width())), lineY)).red() > 64);   // from the first cell's left edge
    for (const QPoint &p : drawn) {
        QVERIFY2(p.y() >= rowTop && p.y() <= rowBottom, qPrintable(QStringLiteral("drawn at y %1").arg(p.y())));
        QVERIFY2(p.x() >= int(10 * cell.width()) && p.x() <= int(12 * cell.width()) + 1,
                 qPrintable(QStringLiteral("drawn at x %1").arg(p.x())));
    }
}

void TestTerminalView::scanLinesAreDrawnWhereNoFontHasThem_data()
{
    QTest::addColumn<QByteArray>("graphicsByte");   // in the line-drawing set
    QTest::addColumn<qreal>("from");                // where the line lies, as parts of the cell's height
    QTest::addColumn<qreal>("to");
    QTest::newRow("scan line 1") << QByteArray("o") << 0.0 << 0.2;
    QTest::newRow("scan line 3") << QByteArray("p") << 0.15 << 0.45;
    QTest::newRow("scan line 5, the line") << QByteArray("q") << 0.35 << 0.65;
    QTest::newRow("scan line 7") << QByteArray("r") << 0.55 << 0.85;
    QTest::newRow("scan line 9") << QByteArray("s") << 0.8 << 1.0;
}

// A scan line is a line across its cell at its height, never the empty box of a missing glyph.
void TestTerminalView::scanLinesAreDrawnWhereNoFontHasThem()
{
    QFETCH(QByteArray, graphicsByte);
    QFETCH(qreal, from);
    QFETCH(qreal, to);
    m_view->clearAll();
    m_view->feed("\x1b(0" + graphicsByte + "\x1b(B");
    const QSizeF cell = m_view->cellSize();
    const QImage image = m_view->grab().toImage();
    const QRect area(0, 0, int(cell.width()), int(cell.height()));
    const QList<QPoint> drawn = drawnPixels(image, area, Qt::black);
    QVERIFY(!drawn.isEmpty());
    int left = area.right();
    int right = 0;
    for (const QPoint &p : drawn) {
        QVERIFY2(p.y() >= from * cell.height() - 1 && p.y() <= to * cell.height(),
                 qPrintable(QStringLiteral("drawn at y %1 of %2").arg(p.y()).arg(cell.height())));
        left = std::min(left, p.x());
        right = std::max(right, p.x());
    }
    QVERIFY2(right - left + 1 >= area.width() * 3 / 4, "not a line across the cell");
}

void TestTerminalView::hostHidesAndShowsTheCursor()
{
    m_view->clearAll();
    const QSizeF cell = m_view->cellSize();
    const QRect cursorCell(0, 0, int(cell.width()), int(cell.height()));
    QVERIFY(!drawnPixels(m_view->grab().toImage(), cursorCell, Qt::black).isEmpty());
    m_view->feed("\x1b[?25l");
    QVERIFY(drawnPixels(m_view->grab().toImage(), cursorCell, Qt::black).isEmpty());
    m_view->feed("\x1b[?25h");
    QVERIFY(!drawnPixels(m_view->grab().toImage(), cursorCell, Qt::black).isEmpty());
}

// Narrower than the screen: a horizontal scroll bar brings the last columns into view, and
// the mouse then selects them where they are shown.
void TestTerminalView::everyColumnIsReachableInANarrowView()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QCOMPARE(m_view->visibleColumns(), TerminalView::kColumns);
    auto *sideways = m_view->findChild<QScrollBar *>(QStringLiteral("sidewaysScrollBar"));
    QVERIFY(sideways);
    QVERIFY(!sideways->isVisible());

    const QSizeF cell = m_view->cellSize();
    m_view->resize(m_view->sizeHint().width() - int(20 * cell.width()), m_view->sizeHint().height());
    QTRY_VERIFY(sideways->isVisible());
    QCOMPARE(m_view->visibleColumns(), TerminalView::kColumns - 20);
    QVERIFY(m_view->visibleRows() >= TerminalView::kRows - 1);   // the bar takes its own room

    m_view->feed("\x1b[25;71H0123456789");   // columns 71 to 80 of the last row
    sideways->triggerAction(QAbstractSlider::SliderToMaximum);
    const int right = sideways->geometry().width() - 1;   // the text area's right edge
    const int y = int((m_view->visibleRows() - 0.5) * cell.height());
    QTest::mousePress(m_view.get(), Qt::LeftButton, {}, QPoint(right, y));
    QTest::mouseMove(m_view.get(), QPoint(right - int(std::round(10 * cell.width())), y));
    QTest::mouseRelease(m_view.get(), Qt::LeftButton, {}, QPoint(right - int(std::round(10 * cell.width())), y));
    QCOMPARE(m_view->selectedText(), QStringLiteral("0123456789"));

    m_view->resize(m_view->sizeHint());   // room again: the bar goes, the screen shows from column 1
    QTRY_VERIFY(!sideways->isVisible());
    QCOMPARE(m_view->visibleColumns(), TerminalView::kColumns);
}

void TestTerminalView::paintingIsNotPerByte()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    PaintCounter paints(m_view.get());

    // Many blocks with no event loop in between: one paint when the loop runs.
    for (int i = 0; i < 5000; ++i)
        m_view->feed("x");
    QCOMPARE(paints.count, 0);   // painting waits for the event loop
    QTRY_VERIFY_WITH_TIMEOUT(paints.count >= 1, 2000);
    QVERIFY2(paints.count <= 2, qPrintable(QString::number(paints.count)));   // with the one after showing

    // A flood, blocks every few milliseconds as the port hands them over, with the loop running
    // between them: painted at the output's frame rate, not at the screen's.
    QTest::qWait(100);
    paints.count = 0;
    QElapsedTimer clock;
    clock.start();
    for (int n = 1; clock.elapsed() < 1000; n += 20) {
        m_view->feed(numberedLines(n, n + 19));
        QTest::qWait(5);
    }
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(paints.count <= elapsed / TerminalView::kOutputFrameMs + 2,
             qPrintable(QStringLiteral("%1 paints in %2 ms").arg(paints.count).arg(elapsed)));
    QVERIFY(paints.count >= 1);
}

// The scroll bar does not change while output scrolls a view that follows it, so it is not
// drawn again with every frame of output.
void TestTerminalView::outputLeavesTheScrollBarUnpainted()
{
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    QScrollBar *bar = nullptr;
    for (QScrollBar *candidate : m_view->findChildren<QScrollBar *>()) {
        if (candidate->orientation() == Qt::Vertical)
            bar = candidate;
    }
    QVERIFY(bar);
    m_view->feed(numberedLines(1, 1000));   // scrollback full
    QTest::qWait(100);
    PaintCounter textPaints(m_view.get());
    PaintCounter barPaints(bar);
    for (int n = 1001; n <= 1020; ++n) {
        m_view->feed(numberedLines(n, n));
        QTest::qWait(20);
    }
    QTRY_VERIFY(textPaints.count >= 5);
    QCOMPARE(barPaints.count, 0);
    QCOMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(TestTerminalView)
#include "tst_terminalview.moc"
