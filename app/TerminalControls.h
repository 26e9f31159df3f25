#pragma once
// What the operator does to the terminal itself: its context menu (copy, paste, clear, select
// all and copy) and their control keys, the keys that scroll it, the mouse wheel, the cursor
// guard, and the bell it never sounds. A paste goes to the port of the checked mode as typed
// lines, written as that port drains. Which port the terminal shows and types into is the main
// window's: keys are reported to it as they are typed.
#include "core/vt/cursor_guard.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class Channel;
class QAction;
class QMenu;
class TerminalView;
struct ProgramState;

class TerminalControls : public QObject {
    Q_OBJECT
public:
    // `modePort` gives the port of the checked mode, where a paste goes.
    TerminalControls(TerminalView *terminal, const ProgramState &state, std::function<Channel *()> modePort,
                     QObject *parent);

    // A port a paste may go to: its draining feeds the paste, its close ends it.
    void watchPort(Channel *port);

    // The window's mouse wheel: scrolls the terminal.
    void FormMouseWheel(int wheelDelta);

    // The cursor guard, and the row it last accepted.
    vt::CursorGuard cursorGuard;
    qint32 LastCursorRow() const { return cursorGuard.lastRow(); }

    QMenu *PopupMenu7 = nullptr;
    QAction *N13 = nullptr;
    QAction *N14 = nullptr;
    QAction *N15 = nullptr;
    QAction *N16 = nullptr;

signals:
    // An ordinary key (not one of the menu's), before the terminal sends it.
    void typing(char key);
    // Any key, once the terminal has done with it.
    void keyPressed();
    // A paste the port refused, and why.
    void failed(const QString &text);

private:
    // The context menu's handlers, as its items and their keys call them.
    void N13Click();
    void N14Click();
    void N15Click();
    void N16Click();
    void buildMenu();
    void TTDispKeyDown(int key, Qt::KeyboardModifiers shift);
    void TTDispKeyPress(char &key);
    void TTDispCursorMoved(int row, int column);
    bool VT100EProcessChar(char character, QByteArray &replacement);
    void feedPaste();
    void endPaste();

    TerminalView *TTDisp;
    const ProgramState &m_state;
    std::function<Channel *()> m_modePort;
    // What a paste has left to send, and the port it goes to.
    QByteArray PasteQueue;
    qsizetype PasteSent = 0;
    Channel *PastePort = nullptr;
    // The wheel's turn not yet scrolled, in eighths of a degree times lines a notch.
    static constexpr int kWheelNotch = 120;
    int m_wheelTurned = 0;
};
