// The terminal's handlers: keyboard, cursor guard, mouse wheel, bell and its context menu.
#include "app/MainWindow.h"
#include "app/ProgramState.h"
#include "components/NetPort.h"
#include "server/SharingHost.h"
#include "components/TextEncoding.h"
#include "termview/TerminalView.h"
#include "windows/Controls.h"

#include "core/vt/keys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLayout>
#include <QMenu>
#include <QScreen>
#include <QPushButton>
#include <QMessageBox>
#include <QRadioButton>
#include <QWheelEvent>

namespace {

constexpr char kBel = 0x07;
constexpr char kCtrlA = 0x01;
constexpr char kCtrlD = 0x04;
constexpr char kCtrlV = 0x16;
const QString kLineEnd = QStringLiteral("\r\n");
// A paste keeps at most this much waiting in the port, so that keys typed meanwhile and, in
// a server mode, the clients' input are not queued behind all of it.
constexpr qint64 kPasteAhead = 4096;
// The window as designed; it is larger where the terminal's font needs it.
constexpr QSize kDesignSize(760, 595);
// A window manager's frame around a window not yet shown, whose frame is not known yet.
constexpr QSize kAssumedFrame(16, 40);

QAction *addMenuItem(QMenu *menu, const char *name, const QString &caption, const QKeySequence &shortcut)
{
    QAction *item = named(menu->addAction(caption), name);
    // Shown in the menu only: in the terminal these keys are the terminal's own.
    item->setShortcut(shortcut);
    item->setShortcutContext(Qt::WidgetShortcut);
    return item;
}

// Brings a scrolled-back view back to the bottom, with the cursor on the last row, so that
// what the operator types next is seen where the answer will arrive. Without the cursor
// guard the host places the cursor: only the view moves.
void snapBack(TerminalView *view, bool moveCursor)
{
    if (moveCursor && view->cursorRow() == 1)
        view->setCursorRow(TerminalView::kLastRow);
    if (TerminalView::kLastRow - view->topRow() >= view->visibleRows()) {
        if (moveCursor)
            view->setCursorRow(TerminalView::kLastRow);
        view->scrollToBottom();
    }
}

} // namespace

void TMainForm::wireTerminal()
{
    PopupMenu7 = new QMenu(TTDisp);
    PopupMenu7->setObjectName(QStringLiteral("PopupMenu7"));
    N13 = addMenuItem(PopupMenu7, "N13", QStringLiteral("拷贝"), QKeySequence(Qt::CTRL | Qt::Key_C));
    N14 = addMenuItem(PopupMenu7, "N14", QStringLiteral("粘贴"), QKeySequence(Qt::CTRL | Qt::Key_V));
    N15 = addMenuItem(PopupMenu7, "N15", QStringLiteral("清除"), QKeySequence(Qt::CTRL | Qt::Key_D));
    N16 = addMenuItem(PopupMenu7, "N16", QStringLiteral("全选&&拷贝"), QKeySequence(Qt::CTRL | Qt::Key_A));
    TTDisp->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TTDisp, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu7->popup(TTDisp->mapToGlobal(at)); });
    connect(N13, &QAction::triggered, this, &TMainForm::N13Click);
    connect(N14, &QAction::triggered, this, &TMainForm::N14Click);
    connect(N15, &QAction::triggered, this, &TMainForm::N15Click);
    connect(N16, &QAction::triggered, this, &TMainForm::N16Click);

    connect(TTDisp, &TerminalView::transmit, this, &TMainForm::SendToTerminalPort);
    connect(TTDisp, &TerminalView::keyDown, this, &TMainForm::TTDispKeyDown);
    connect(TTDisp, &TerminalView::cursorMoved, this, &TMainForm::TTDispCursorMoved);
    connect(TTDisp, &TerminalView::cellSizeChanged, this, [this] {
        if (m_placed)   // the first size waits for the stored font
            fitWindowToTerminal();
    });
    for (Channel *port : std::initializer_list<Channel *>{ApdComPort1, ApdWinsockPort1, TelnetPort}) {
        connect(port, &Channel::bytesSent, this, [this, port] {
            if (port == PastePort)
                feedPaste();
        });
        connect(port, &Channel::closed, this, [this, port] {
            if (port == PastePort)
                PasteQueue.clear();   // what was not sent by then is not sent later
        });
    }
    TTDisp->setKeyPressHandler([this](char &key) { TTDispKeyPress(key); });
    static constexpr std::uint8_t kWatched[] = {kBel};
    TTDisp->setByteHandler(kWatched, [this](char byte, QByteArray &replacement) {
        return VT100EProcessChar(byte, replacement);
    });
}

// --- keyboard ----------------------------------------------------------------------------------

void TMainForm::SendToTerminalPort(const QByteArray &bytes)
{
    if (TerminalPort && TerminalPort->isOpen())
        TerminalPort->send(bytes);
}

void TMainForm::TTDispKeyDown(int key, Qt::KeyboardModifiers)
{
    switch (key) {
    case Qt::Key_Control: break;
    case Qt::Key_PageUp: TTDisp->scrollPages(-1); break;
    case Qt::Key_PageDown: TTDisp->scrollPages(1); break;
    case Qt::Key_End: TTDisp->scrollLines(1); break;
    case Qt::Key_Home: TTDisp->scrollLines(-1); break;
    default: snapBack(TTDisp, m_state.CursorGuard); break;
    }
}

void TMainForm::TTDispKeyPress(char &key)
{
    switch (key) {
    case kCtrlA: N16Click(); break;
    case kCtrlD: N15Click(); break;
    case kCtrlV: N14Click(); key = 0; break;
    default:
        if (HexDisplay.isOn()) {   // the dump owns the screen: keys go straight to the connection
            BindTerminal(nullptr);
            if (ApdWinsockPort1->isOpen())
                ApdWinsockPort1->send(QByteArray(1, key));
        }
        TTDisp->clearSelection();
        break;
    }
    // A key typed while the mode's connection is closed starts the mode; it never cancels an
    // attempt whose connection is closed only between the hand-off and the session.
    const Mode mode = checkedMode();
    if (mode == Mode::Client && !ApdWinsockPort1->isOpen() && Button8->text() == kCaptionStartConnect)
        Button8->click();
    if (mode == Mode::TelnetServer && !TelnetPort->isOpen())
        Button6->click();
}

// --- cursor guard, wheel, bell -------------------------------------------------------------------

// The cursor guard keeps output at the bottom of the screen (vt::CursorGuard); the settings
// dialog can switch it off for full-screen programs.
void TMainForm::TTDispCursorMoved(int row, int column)
{
    if (column == 2)
        TTDisp->requestRepaint();
    cursorGuard.setEnabled(m_state.CursorGuard);
    if (const std::optional<int> back = cursorGuard.moved(row))
        TTDisp->setCursorRow(*back);   // told again, as staying on the row: no repeat
}

void TMainForm::wheelEvent(QWheelEvent *event)
{
    const int delta = event->angleDelta().y();
    if (delta == 0) {
        event->ignore();   // a sideways wheel scrolls nothing here
        return;
    }
    FormMouseWheel(delta);
    event->accept();
}

void TMainForm::FormMouseWheel(int wheelDelta)
{
    TTDisp->requestRepaint();
    TTDisp->scrollLines(wheelDelta > 0 ? -1 : 1);   // one line per event, whatever the delta
}

bool TMainForm::VT100EProcessChar(char character, QByteArray &replacement)
{
    if (character != kBel)
        return false;
    replacement.clear();   // the terminal never beeps
    return true;
}

// --- context menu --------------------------------------------------------------------------------

void TMainForm::N13Click()
{
    if (!TTDisp->copySelection())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString text = clipboard->text();
    if (text.endsWith(kLineEnd))
        clipboard->setText(text.chopped(kLineEnd.size()));
}

// The clipboard goes to the checked mode's port as typed lines: each line end as Enter sends
// it. A long text goes out as the port takes it, never more than a few KiB ahead.
void TMainForm::N14Click()
{
    Channel *port = portOfCheckedMode();
    if (!port || !port->isOpen())
        return;
    const QByteArray text = encodeText(QGuiApplication::clipboard()->text(), m_state.TerminalEncoding);
    const std::string typed =
        vt::pastedText(std::string_view(text.constData(), std::size_t(text.size())), TTDisp->emulator().newLineMode());
    if (port != PastePort) {   // a paste still going to another mode's port is given up
        PasteQueue.clear();
        PasteSent = 0;
        PastePort = port;
    }
    PasteQueue.append(typed.data(), qsizetype(typed.size()));
    feedPaste();
}

void TMainForm::feedPaste()
{
    if (!PastePort || PasteSent >= PasteQueue.size()) {
        PasteQueue.clear();
        PasteSent = 0;
        return;
    }
    const qint64 room = kPasteAhead - PastePort->bytesToWrite();
    if (!PastePort->isOpen() || room <= 0)
        return;
    const QByteArray chunk = PasteQueue.mid(PasteSent, qsizetype(room));
    if (!PastePort->send(chunk)) {
        PasteQueue.clear();
        PasteSent = 0;
        ShowError(PastePort->errorString());
        return;
    }
    PasteSent += chunk.size();
    if (PasteSent >= PasteQueue.size()) {
        PasteQueue.clear();
        PasteSent = 0;
    }
}

void TMainForm::N15Click()
{
    TTDisp->clearAll();
    TTDisp->requestRepaint();
}

void TMainForm::N16Click()
{
    QString text;
    text.reserve((TerminalView::kLastRow - TerminalView::kFirstRow + 1) * (TerminalView::kColumns + 2));
    for (int row = TerminalView::kFirstRow; row <= TerminalView::kLastRow; ++row)
        text += TTDisp->rowText(row) + kLineEnd;
    QGuiApplication::clipboard()->setText(text);
    QMessageBox done(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("拷贝完成!"), QMessageBox::Ok);
    done.exec();
}

// --- the window's size ---------------------------------------------------------------------------

void TMainForm::fitWindowToTerminal()
{
    if (isMaximized() || isFullScreen())
        return;
    const QScreen *screen = m_placed ? this->screen() : QGuiApplication::primaryScreen();
    const QSize frame = m_placed && isVisible() ? frameGeometry().size() - size() : kAssumedFrame;
    const QRect room = screen ? screen->availableGeometry() : QRect(QPoint(), sizeHint() + frame);
    const QSize largest = room.size() - frame;
    // The layout's wish holds the terminal at its size hint: all 80 columns and 25 rows at the
    // cell size of the font in use.
    if (QLayout *layout = centralWidget()->layout())
        layout->activate();
    const QSize wanted = sizeHint();
    if (!m_placed) {
        resize(wanted.expandedTo(kDesignSize).boundedTo(largest));
        move(room.center() - rect().center());
        m_placed = true;
        return;
    }
    const QSize grown = size().expandedTo(wanted).boundedTo(largest.expandedTo(size()));
    if (grown == size())
        return;
    resize(grown);
    // Grown to the right and down; moved back where that left the screen.
    const QPoint inside(std::max(room.left(), std::min(x(), room.right() + 1 - grown.width() - frame.width())),
                        std::max(room.top(), std::min(y(), room.bottom() + 1 - grown.height() - frame.height())));
    if (inside != pos())
        move(inside);
}
