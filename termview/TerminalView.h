#pragma once
// The terminal widget behind TTDisp: a VT100 emulator and the view of its 500-row buffer
// (25 screen rows, the rest scrollback) in the widget's font, with mouse selection and
// scrolling. It knows no port and no file: what must go to the other side (typed keys, the
// emulator's answers) leaves through transmit(), and what it is fed is told by fed().
#include "core/vt/emulator.h"
#include "termview/CharacterGlyphs.h"

#include <QByteArray>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>

class QScrollBar;

class TerminalView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = vt::Screen::kRows;
    static constexpr int kColumns = vt::Screen::kColumns;
    static constexpr int kFirstRow = vt::Screen::kFirstRow;   // the oldest scrollback row, -474
    static constexpr int kLastRow = vt::Screen::kLastRow;     // the screen's last row, 25

    // The PC keys that stand for VT100 keys; without one, keys only type their characters.
    using KeyMap = std::optional<vt::Key> (*)(vt::PcKey key, vt::Modifiers modifiers);
    // Sees each character a key types before it is sent; setting it to 0 sends nothing.
    using KeyPressHandler = std::function<void(char &character)>;
    // Sees each watched received byte before the emulator does; returns true to have
    // `replacement` (possibly empty) interpreted in its place.
    using ByteHandler = std::function<bool(char byte, QByteArray &replacement)>;
    // Turns typed and input-method text into the bytes the other side expects.
    using TextEncoder = std::function<QByteArray(const QString &text)>;

    explicit TerminalView(QWidget *parent = nullptr);
    ~TerminalView() override;

    // The window background and the buffer's background colour for new cells.
    QColor backgroundColour() const { return m_background; }
    void setBackgroundColour(const QColor &colour);
    // The buffer's current text colour: the one set here (which the host's SGR 0 returns to),
    // or the one the host's colour sequences chose since.
    QColor textColour() const;
    void setTextColour(const QColor &colour);
    // Sets the text colour and gives it also to the text already shown in the one it replaces;
    // text the host coloured otherwise keeps its colour.
    void changeTextColour(const QColor &colour);
    // Gives every cell of the buffer, scrollback included, this background; characters and
    // text colours stay.
    void recolourBackground(const QColor &colour);
    // The character set in use from now on; the host may change it.
    void setCharacterSet(vt::CharSet set);

    // How received bytes become characters, and typed text bytes. Until it is set the
    // emulator shows each byte as one character and typed text goes out in the local 8-bit
    // encoding. The table is needed for GBK only.
    void setEncoding(text::Encoding encoding, std::shared_ptr<const text::DoubleByteTable> gbk, TextEncoder encoder);

    void setKeyMap(KeyMap map) { m_keyMap = map; }
    void setKeyPressHandler(KeyPressHandler handler) { m_keyPressHandler = std::move(handler); }
    void setByteHandler(std::span<const std::uint8_t> watched, ByteHandler handler);

    // Bytes as received, or text written as if received: told by fed() at once, then
    // interpreted as time allows. Interpreting goes on for at most kFeedSliceMs in one pass of
    // the event loop, and while more waits it rests kRestWhileBehindMs before the next slice, so
    // that the window answers between and a flood leaves the CPU to the clients' sharing. More
    // than kMostBehind waiting: the terminal skips ahead to the newest kKeptOnSkip, abandons any
    // sequence begun, and says on its screen how much it left out. What fed() told is whole:
    // only the screen misses anything.
    void feed(const QByteArray &bytes);
    static constexpr int kFeedSliceMs = 10;
    static constexpr int kRestWhileBehindMs = 40;
    static constexpr qsizetype kMostBehind = 8 << 20;
    static constexpr qsizetype kKeptOnSkip = 256 << 10;
    // Received bytes not interpreted yet, and all those skipped so far.
    qsizetype waitingBytes() const { return m_waiting.size() - m_waitingFrom; }
    qint64 skippedBytes() const { return m_skipped; }
    // The screen's line that tells of a skip.
    static QString skipNotice(qint64 bytes);
    // What the terminal answers to the device's queries: ENQ's answer-back (none unless set),
    // and whether it answers at all (a window watching a shared console leaves the answers to
    // the sharing server's terminal, so that the device gets one answer to each query).
    void setAnswerback(const QByteArray &answerback);
    void setAnswering(bool on) { m_answering = on; }
    // Empties the screen and the scrollback; the cursor goes home.
    void clearAll();

    const vt::Emulator &emulator() const { return m_emulator; }
    bool isAnswering() const { return m_answering; }
    int cursorRow() const { return m_emulator.cursorRow(); }
    // Puts the cursor on a screen row (1 to 25), keeping its column.
    void setCursorRow(int row);

    // Buffer row `number` (-474 to 25) as text of the full width, blanks included.
    QString rowText(int number) const;

    // The window of rows shown: its top row and how many whole rows fit in the view.
    int topRow() const;
    void setTopRow(int row);   // clamped between the oldest row and the bottom position
    int visibleRows() const;
    // How many whole columns fit beside the vertical scroll bar (at most 80). Where fewer
    // fit, a horizontal scroll bar reaches the others.
    int visibleColumns() const;
    // One cell of the font in use, as measured: the face asked for may have been replaced.
    QSizeF cellSize() const { return {m_cellWidth, qreal(m_cellHeight)}; }
    void scrollLines(int count);   // negative: towards older rows
    void scrollPages(int count);
    void scrollToBottom() { setScrollBack(0); }

    // The mouse selection, as positions between cells: a row and a column boundary 0..80.
    bool hasSelection() const { return m_anchor != m_head; }
    void select(int fromRow, int fromColumn, int toRow, int toColumn);
    void clearSelection();
    // The selected cells, rows joined with CR LF (a selection ending at the start of a row
    // ends with CR LF).
    QString selectedText() const;
    // Puts the selected text on the clipboard; false, leaving the clipboard alone, without
    // a selection.
    bool copySelection() const;

    // Asks for a repaint at the next frame; any number of requests give one paint.
    void requestRepaint();

    // Output is painted at most 25 times a second, smooth to the eye: a flood scrolls thousands
    // of rows a second, more frames show nothing more, and each frame saved is time the cores
    // give to the clients the port is shared with. Output after a quiet spell (an echo) still
    // shows at once.
    static constexpr int kOutputFrameMs = 40;

    QSize sizeHint() const override;

signals:
    // Bytes for the other side: what a typed key sends, or the emulator's answer to the host.
    void transmit(const QByteArray &bytes);
    // A key went down that neither the copy key (with a selection) nor the key map took;
    // told before the characters it types are sent.
    void keyDown(int key, Qt::KeyboardModifiers modifiers);
    // The cursor moved to another row, or within its row by anything but printing: the
    // new 1-based screen position. Handlers may move the cursor again.
    void cursorMoved(int row, int column);
    // The host rang the bell.
    void bell();
    // Every block given to feed(), before it is interpreted: what a capture records.
    void fed(const QByteArray &bytes);
    // The font changed the size of a cell, so the whole screen wants another size.
    void cellSizeChanged();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void interpretWaiting();
    void skipAhead();
    struct Position {   // a boundary between cells: an absolute line and a column 0..80
        qint64 line = 0;
        int column = 0;
        friend bool operator==(const Position &, const Position &) = default;
        friend auto operator<=>(const Position &, const Position &) = default;
    };
    struct Pen {        // how a run of cells is drawn
        vt::Rgb foreground;
        vt::Rgb background;
        std::uint8_t style;   // bold and underline
        friend bool operator==(const Pen &, const Pen &) = default;
    };

    bool copyKeyWithSelection(const QKeyEvent &event) const;
    bool sendVt100Key(const QKeyEvent &event);
    void type(const QString &characters, bool enter);
    QRect cursorRect() const;

    void updateMetrics();
    void layoutScrollBars();
    int screenWidth() const;      // of the 80 columns
    bool sideways() const;        // the 80 columns do not fit: a horizontal scroll bar shows
    int textAreaWidth() const;    // beside the vertical scroll bar
    int textAreaHeight() const;   // above the horizontal scroll bar, when there is one
    // Repaints the text only: the scroll bars repaint themselves when they change, and
    // drawing them with every frame of output took a sixth of the window's time.
    void updateText();
    void setScrollBack(int rows);
    int maxScrollBack() const;
    void syncScrollBar();
    void followOutput(std::uint64_t rowsScrolledOutBefore);
    void requestRepaintWithin(int frameMs);   // at most once per frameMs

    qint64 lineOf(int row) const;   // absolute line of a buffer row: stays with its text
    int rowOf(qint64 line) const;
    Position positionAt(QPointF point) const;
    bool isSelected(int row, int column) const;
    Pen penOf(const vt::Cell &cell, bool selected) const;
    void paintRow(QPainter &painter, int row, qreal y);
    void paintRun(QPainter &painter, const vt::Cell *cells, int from, int to, qreal y, const Pen &pen);
    bool paintGlyphs(QPainter &painter, const vt::Cell *cells, int from, qreal y, bool bold);
    static void drawGlyphs(QPainter &painter, const QRawFont &font, const QList<quint32> &glyphs,
                           const QList<QPointF> &positions);
    void paintCells(QPainter &painter, const vt::Cell *cells, int from, int to, qreal y, bool bold);
    void paintUnderline(QPainter &painter, const QRectF &area, const QColor &colour);
    void paintCursor(QPainter &painter);

    vt::Emulator m_emulator;
    KeyMap m_keyMap = nullptr;
    KeyPressHandler m_keyPressHandler;
    ByteHandler m_byteHandler;
    TextEncoder m_encoder;
    QByteArray m_replacement;   // the byte handler's text, alive while the emulator reads it

    QColor m_background = Qt::black;
    std::array<QFont, 2> m_fonts;   // plain and bold; underlines are drawn apart
    std::array<QRawFont, 2> m_rawFonts;   // the same, for drawing glyphs directly
    std::array<QRawFont, 2> m_chineseFonts;   // what the font falls back to for Chinese
    QList<quint32> m_fallbackGlyphs;          // reused for the run's characters taken from it
    QList<QPointF> m_fallbackPositions;
    QList<quint32> m_glyphs;        // reused for each run of cells painted
    QList<QPointF> m_positions;
    CharacterGlyphs m_characterGlyphs;   // for characters drawn one cell at a time
    qreal m_cellWidth = 1;
    int m_cellHeight = 1;
    int m_ascent = 0;
    qreal m_underlineTop = 0;   // below a cell's top
    qreal m_underlineWidth = 1;
    bool m_fixedPitch = true;
    QString m_runText;          // reused for each run of cells painted

    QScrollBar *m_scrollBar = nullptr;
    int m_scrollBack = 0;       // rows the view is scrolled back from its bottom position
    QScrollBar *m_sidewaysBar = nullptr;   // shown while the 80 columns do not fit
    int m_leftEdge = 0;         // pixels of the screen scrolled off to the left

    Position m_anchor;          // where the selection began
    Position m_head;            // where it ends now

    QByteArray m_waiting;       // received, from m_waitingFrom on not interpreted yet
    qsizetype m_waitingFrom = 0;
    qint64 m_skipped = 0;
    bool m_interpreting = false;
    QTimer m_catchUp;           // interprets the next slice of what waits
    QByteArray m_replies;       // the emulator's answers to one block, sent as one write
    bool m_answering = true;
    QTimer m_frameTimer;        // paints at most once per frame (the screen's, or output's)
    QElapsedTimer m_sincePaint;

};
