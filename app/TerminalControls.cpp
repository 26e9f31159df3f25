#include "app/TerminalControls.h"

#include "app/ProgramState.h"
#include "components/Channel.h"
#include "components/TextEncoding.h"
#include "core/vt/keys.h"
#include "termview/TerminalView.h"
#include "windows/Controls.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>

namespace {

constexpr char kBel = 0x07;
constexpr char kCtrlA = 0x01;
constexpr char kCtrlD = 0x04;
constexpr char kCtrlV = 0x16;
const QString kLineEnd = QStringLiteral("\r\n");
// A paste keeps at most this much waiting in the port, so that keys typed meanwhile and, in
// a server mode, the clients' input are not queued behind all of it.
constexpr qint64 kPasteAhead = 4096;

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

}   // namespace

TerminalControls::TerminalControls(TerminalView *terminal, const ProgramState &state,
                                   std::function<Channel *()> modePort, QObject *parent)
    : QObject(parent)
    , TTDisp(terminal)
    , m_state(state)
    , m_modePort(std::move(modePort))
{
    buildMenu();
    connect(TTDisp, &TerminalView::keyDown, this, &TerminalControls::TTDispKeyDown);
    connect(TTDisp, &TerminalView::cursorMoved, this, &TerminalControls::TTDispCursorMoved);
    TTDisp->setKeyPressHandler([this](char &key) { TTDispKeyPress(key); });
    static constexpr std::uint8_t kWatched[] = {kBel};
    TTDisp->setByteHandler(kWatched,
                           [this](char byte, QByteArray &replacement) { return VT100EProcessChar(byte, replacement); });
}

void TerminalControls::buildMenu()
{
    PopupMenu7 = named(new QMenu(TTDisp), "PopupMenu7");
    N13 = addMenuItem(PopupMenu7, "N13", QStringLiteral("拷贝"), QKeySequence(Qt::CTRL | Qt::Key_C));
    N14 = addMenuItem(PopupMenu7, "N14", QStringLiteral("粘贴"), QKeySequence(Qt::CTRL | Qt::Key_V));
    N15 = addMenuItem(PopupMenu7, "N15", QStringLiteral("清除"), QKeySequence(Qt::CTRL | Qt::Key_D));
    N16 = addMenuItem(PopupMenu7, "N16", QStringLiteral("全选&&拷贝"), QKeySequence(Qt::CTRL | Qt::Key_A));
    TTDisp->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TTDisp, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { PopupMenu7->popup(TTDisp->mapToGlobal(at)); });
    connect(N13, &QAction::triggered, this, &TerminalControls::N13Click);
    connect(N14, &QAction::triggered, this, &TerminalControls::N14Click);
    connect(N15, &QAction::triggered, this, &TerminalControls::N15Click);
    connect(N16, &QAction::triggered, this, &TerminalControls::N16Click);
}

void TerminalControls::watchPort(Channel *port)
{
    connect(port, &Channel::bytesSent, this, [this, port] {
        if (port == PastePort)
            feedPaste();
    });
    connect(port, &Channel::closed, this, [this, port] {
        if (port == PastePort)
            endPaste();   // what was not sent by then is not sent later
    });
}

// --- keyboard ----------------------------------------------------------------------------------

void TerminalControls::TTDispKeyDown(int key, Qt::KeyboardModifiers)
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

void TerminalControls::TTDispKeyPress(char &key)
{
    switch (key) {
    case kCtrlA: N16Click(); break;
    case kCtrlD: N15Click(); break;
    case kCtrlV:
        N14Click();
        key = 0;
        break;
    default:
        emit typing(key);
        TTDisp->clearSelection();
        break;
    }
    emit keyPressed();
}

// --- cursor guard, wheel, bell -------------------------------------------------------------------

// The cursor guard keeps output at the bottom of the screen (vt::CursorGuard); the settings
// dialog can switch it off for full-screen programs.
void TerminalControls::TTDispCursorMoved(int row, int column)
{
    if (column == 2)
        TTDisp->requestRepaint();
    cursorGuard.setEnabled(m_state.CursorGuard);
    const int regionBottom = TTDisp->emulator().screen().marginBottom() + 1;
    if (const std::optional<int> back = cursorGuard.moved(row, regionBottom))
        TTDisp->setCursorRow(*back);   // told again, as staying on the row: no repeat
}

// The system's wheel step: so many lines a notch (120), a touchpad's small steps added up.
void TerminalControls::FormMouseWheel(int wheelDelta)
{
    m_wheelTurned += wheelDelta * QApplication::wheelScrollLines();
    const int lines = m_wheelTurned / kWheelNotch;
    m_wheelTurned -= lines * kWheelNotch;
    if (lines == 0)
        return;
    TTDisp->requestRepaint();
    TTDisp->scrollLines(-lines);
}

bool TerminalControls::VT100EProcessChar(char character, QByteArray &replacement)
{
    if (character != kBel)
        return false;
    replacement.clear();   // the terminal never beeps
    return true;
}

// --- context menu --------------------------------------------------------------------------------

void TerminalControls::N13Click()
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
void TerminalControls::N14Click()
{
    Channel *port = m_modePort();
    if (!port || !port->isOpen())
        return;
    const QByteArray text = encodeText(QGuiApplication::clipboard()->text(), m_state.TerminalEncoding);
    const std::string typed = vt::pastedText(std::string_view(text.constData(), std::size_t(text.size())),
                                             TTDisp->emulator().newLineMode());
    if (port != PastePort) {   // a paste still going to another mode's port is given up
        endPaste();
        PastePort = port;
    }
    PasteQueue.append(typed.data(), qsizetype(typed.size()));
    feedPaste();
}

void TerminalControls::feedPaste()
{
    if (!PastePort || PasteSent >= PasteQueue.size()) {
        endPaste();
        return;
    }
    const qint64 room = kPasteAhead - PastePort->bytesToWrite();
    if (!PastePort->isOpen() || room <= 0)
        return;
    const QByteArray chunk = PasteQueue.mid(PasteSent, qsizetype(room));
    if (!PastePort->send(chunk)) {
        endPaste();
        emit failed(PastePort->errorString());
        return;
    }
    PasteSent += chunk.size();
    if (PasteSent >= PasteQueue.size())
        endPaste();
}

void TerminalControls::endPaste()
{
    PasteQueue.clear();
    PasteSent = 0;
}

void TerminalControls::N15Click()
{
    TTDisp->clearAll();
    TTDisp->requestRepaint();
}

void TerminalControls::N16Click()
{
    QString text;
    text.reserve((TerminalView::kLastRow - TerminalView::kFirstRow + 1) * (TerminalView::kColumns + 2));
    for (int row = TerminalView::kFirstRow; row <= TerminalView::kLastRow; ++row)
        text += TTDisp->rowText(row) + kLineEnd;
    QGuiApplication::clipboard()->setText(text);
    QMessageBox done(QMessageBox::NoIcon, QStringLiteral("提示"), QStringLiteral("拷贝完成!"), QMessageBox::Ok);
    done.exec();
}
