#include "termview/TerminalView.h"

#include "termview/KeyInput.h"
#include "termview/LineGlyphs.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr int kBoldStyle = 1;
constexpr int kUnderlineStyle = 2;
constexpr qreal kFallbackRefreshRate = 60;
constexpr int kCursorThickness = 2;

QColor toColor(vt::Rgb rgb)
{
    return QColor::fromRgb(QRgb(0xFF000000u | rgb));
}

vt::Rgb toRgb(const QColor &colour)
{
    return vt::Rgb(colour.rgb() & 0xFFFFFFu);
}

} // namespace

TerminalView::TerminalView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);   // Chinese and other composed text
    setCursor(Qt::IBeamCursor);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setFocusPolicy(Qt::NoFocus);
    m_scrollBar->setCursor(Qt::ArrowCursor);
    connect(m_scrollBar, &QScrollBar::valueChanged, this, &TerminalView::setTopRow);
    m_sidewaysBar = new QScrollBar(Qt::Horizontal, this);
    m_sidewaysBar->setObjectName(QStringLiteral("sidewaysScrollBar"));
    m_sidewaysBar->setFocusPolicy(Qt::NoFocus);
    m_sidewaysBar->setCursor(Qt::ArrowCursor);
    m_sidewaysBar->hide();
    connect(m_sidewaysBar, &QScrollBar::valueChanged, this, [this](int left) {
        m_leftEdge = left;
        updateText();
    });

    m_frameTimer.setSingleShot(true);
    m_catchUp.setSingleShot(true);
    connect(&m_catchUp, &QTimer::timeout, this, &TerminalView::interpretWaiting);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        syncScrollBar();
        updateText();
    });
    m_sincePaint.start();

    m_emulator.setTextColour(toRgb(QColor(192, 192, 192)));   // silver until told otherwise
    m_emulator.setBackgroundColour(toRgb(m_background));
    m_emulator.clearAll();
    m_emulator.setReplySink([this](std::string_view reply) {
        if (m_answering)
            m_replies.append(reply.data(), qsizetype(reply.size()));
    });
    m_emulator.setCursorMoved([this](int row, int column) { emit cursorMoved(row, column); });
    m_emulator.setBell([this] { emit bell(); });
    connect(this, &TerminalView::bell, this, [] { QApplication::beep(); });
    updateMetrics();
}

TerminalView::~TerminalView() = default;

// --- colours, character set, handlers ---------------------------------------------------------

void TerminalView::setBackgroundColour(const QColor &colour)
{
    m_background = colour;
    m_emulator.setBackgroundColour(toRgb(colour));
    requestRepaint();
}

QColor TerminalView::textColour() const
{
    return toColor(m_emulator.textColour());
}

void TerminalView::setTextColour(const QColor &colour)
{
    m_emulator.setTextColour(toRgb(colour));
    requestRepaint();
}

void TerminalView::changeTextColour(const QColor &colour)
{
    m_emulator.recolourText(m_emulator.defaultTextColour(), toRgb(colour));
    setTextColour(colour);
}

void TerminalView::recolourBackground(const QColor &colour)
{
    m_emulator.recolourBackground(toRgb(colour));
    requestRepaint();
}

void TerminalView::setCharacterSet(vt::CharSet set)
{
    m_emulator.setCharacterSet(set);
}

void TerminalView::setByteHandler(std::span<const std::uint8_t> watched, ByteHandler handler)
{
    m_byteHandler = std::move(handler);
    if (!m_byteHandler) {
        m_emulator.setByteHook({}, {});
        return;
    }
    m_emulator.setByteHook(watched, [this](std::uint8_t byte) -> std::optional<std::string_view> {
        m_replacement.clear();
        if (!m_byteHandler(char(byte), m_replacement))
            return std::nullopt;
        return std::string_view(m_replacement.constData(), std::size_t(m_replacement.size()));
    });
}

void TerminalView::setEncoding(text::Encoding encoding, std::shared_ptr<const text::DoubleByteTable> gbk,
                               TextEncoder encoder)
{
    m_emulator.setEncoding(encoding, std::move(gbk));
    m_encoder = std::move(encoder);
}

// --- received data ---------------------------------------------------------------------------

void TerminalView::feed(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    emit fed(bytes);
    m_waiting.append(bytes);
    if (waitingBytes() > kMostBehind)
        skipAhead();
    // Else the next slice comes in its turn, after what waits; or, fed from inside the
    // interpreting (a handler of the host's bytes), in the loop that runs now.
    if (!m_catchUp.isActive() && !m_interpreting)
        interpretWaiting();
}

void TerminalView::interpretWaiting()
{
    // Slices small against kFeedSliceMs, so that the time is looked at often enough.
    constexpr qsizetype kSlice = 16 << 10;
    QElapsedTimer spent;
    spent.start();
    const std::uint64_t scrolledOut = m_emulator.screen().rowsScrolledOut();
    m_interpreting = true;
    while (waitingBytes() > 0 && spent.elapsed() < kFeedSliceMs) {
        const QByteArray slice = m_waiting.mid(m_waitingFrom, std::min(kSlice, waitingBytes()));
        m_waitingFrom += slice.size();
        m_emulator.feed(vt::ByteView(reinterpret_cast<const std::uint8_t *>(slice.constData()), std::size_t(slice.size())));
    }
    m_interpreting = false;
    if (waitingBytes() == 0) {
        m_waiting.clear();
        m_waitingFrom = 0;
    } else {
        m_catchUp.start(kRestWhileBehindMs);
    }
    if (!m_replies.isEmpty())
        emit transmit(std::exchange(m_replies, {}));
    followOutput(scrolledOut);
    requestRepaintWithin(kOutputFrameMs);
}

QString TerminalView::skipNotice(qint64 bytes)
{
    return QStringLiteral("[显示跟不上，跳过了%1字节；客户端和存盘照常收到全部数据]").arg(bytes);
}

// Far behind: what only the screen would show is left out, down to the newest kKeptOnSkip.
// CAN ends whatever sequence the skipped bytes began, so the rest cannot be read as its tail.
void TerminalView::skipAhead()
{
    const qsizetype skipped = waitingBytes() - kKeptOnSkip;
    m_skipped += skipped;
    m_waiting.remove(0, m_waitingFrom + skipped);
    m_waitingFrom = 0;
    const QString notice = QStringLiteral("\r\n") + skipNotice(m_skipped) + QStringLiteral("\r\n");
    const QByteArray noticeBytes = "\x18" + (m_encoder ? m_encoder(notice) : notice.toLocal8Bit());
    m_emulator.feed(vt::ByteView(reinterpret_cast<const std::uint8_t *>(noticeBytes.constData()),
                                 std::size_t(noticeBytes.size())));
}

void TerminalView::setAnswerback(const QByteArray &answerback)
{
    m_emulator.setAnswerback(answerback.toStdString());
}

void TerminalView::clearAll()
{
    m_catchUp.stop();   // what waited belongs to the screen that is cleared
    m_waiting.clear();
    m_waitingFrom = 0;
    clearSelection();
    m_emulator.clearAll();
    setScrollBack(0);
    requestRepaint();
}

void TerminalView::setCursorRow(int row)
{
    m_emulator.setCursorRow(row);
    requestRepaint();
}

QString TerminalView::rowText(int number) const
{
    return QString::fromStdString(vt::toUtf8(m_emulator.screen().row(number)));
}

// --- scrolling ---------------------------------------------------------------------------------

int TerminalView::visibleRows() const
{
    return std::max(1, textAreaHeight() / m_cellHeight);
}

int TerminalView::visibleColumns() const
{
    return std::clamp(int(textAreaWidth() / m_cellWidth), 0, kColumns);
}

int TerminalView::textAreaWidth() const
{
    return std::max(0, width() - m_scrollBar->sizeHint().width());
}

int TerminalView::textAreaHeight() const
{
    return std::max(0, height() - (sideways() ? m_sidewaysBar->sizeHint().height() : 0));
}

void TerminalView::updateText()
{
    update(0, 0, textAreaWidth(), textAreaHeight());
}

int TerminalView::screenWidth() const
{
    return int(std::ceil(kColumns * m_cellWidth));
}

bool TerminalView::sideways() const
{
    return textAreaWidth() < screenWidth();
}

int TerminalView::maxScrollBack() const
{
    const int bottomTop = kLastRow - visibleRows() + 1;
    return std::max(0, bottomTop - kFirstRow);
}

int TerminalView::topRow() const
{
    return std::max(kFirstRow, kLastRow - visibleRows() + 1 - m_scrollBack);
}

void TerminalView::setTopRow(int row)
{
    setScrollBack(kLastRow - visibleRows() + 1 - row);
}

void TerminalView::scrollLines(int count)
{
    setScrollBack(m_scrollBack - count);
}

void TerminalView::scrollPages(int count)
{
    scrollLines(count * visibleRows());
}

void TerminalView::setScrollBack(int rows)
{
    rows = std::clamp(rows, 0, maxScrollBack());
    if (rows == m_scrollBack)
        return;
    m_scrollBack = rows;
    syncScrollBar();
    updateText();
}

void TerminalView::syncScrollBar()
{
    const QSignalBlocker quiet(m_scrollBar);
    m_scrollBar->setRange(kLastRow - visibleRows() + 1 - maxScrollBack(), kLastRow - visibleRows() + 1);
    m_scrollBar->setPageStep(visibleRows());
    m_scrollBar->setValue(topRow());
}

void TerminalView::followOutput(std::uint64_t rowsScrolledOutBefore)
{
    // A view scrolled back keeps showing the same text while output pushes rows up.
    if (m_scrollBack == 0)
        return;
    const std::uint64_t pushed = m_emulator.screen().rowsScrolledOut() - rowsScrolledOutBefore;
    m_scrollBack = int(std::min<std::uint64_t>(std::uint64_t(m_scrollBack) + pushed,
                                               std::uint64_t(maxScrollBack())));
}

// --- selection ---------------------------------------------------------------------------------

qint64 TerminalView::lineOf(int row) const
{
    return qint64(m_emulator.screen().rowsScrolledOut()) + row;
}

int TerminalView::rowOf(qint64 line) const
{
    return int(line - qint64(m_emulator.screen().rowsScrolledOut()));
}

void TerminalView::select(int fromRow, int fromColumn, int toRow, int toColumn)
{
    const auto clampRow = [](int row) { return std::clamp(row, kFirstRow, kLastRow); };
    const auto clampColumn = [](int column) { return std::clamp(column, 0, kColumns); };
    m_anchor = {lineOf(clampRow(fromRow)), clampColumn(fromColumn)};
    m_head = {lineOf(clampRow(toRow)), clampColumn(toColumn)};
    updateText();
}

void TerminalView::clearSelection()
{
    if (!hasSelection())
        return;
    m_head = m_anchor;
    updateText();
}

QString TerminalView::selectedText() const
{
    const Position start = std::min(m_anchor, m_head);
    const Position end = std::max(m_anchor, m_head);
    QString text;
    for (qint64 line = start.line; line <= end.line; ++line) {
        const int row = rowOf(line);
        const int from = line == start.line ? start.column : 0;
        const int to = line == end.line ? end.column : kColumns;
        if (line != start.line)
            text += QLatin1String("\r\n");
        if (row < kFirstRow || row > kLastRow)
            continue;   // its text has left the buffer
        const std::span<const vt::Cell> cells = m_emulator.screen().row(row);
        // Half of a wide character selected gives the character.
        const int first = from < kColumns && cells[std::size_t(from)].half == vt::Half::Right ? from - 1 : from;
        const int last = to > 0 && to < kColumns && cells[std::size_t(to - 1)].half == vt::Half::Left ? to + 1 : to;
        if (last > first)
            text += QString::fromStdString(vt::toUtf8(cells.subspan(std::size_t(first), std::size_t(last - first))));
    }
    return text;
}

bool TerminalView::copySelection() const
{
    if (!hasSelection())
        return false;
    QGuiApplication::clipboard()->setText(selectedText());
    return true;
}

bool TerminalView::isSelected(int row, int column) const
{
    if (!hasSelection())
        return false;
    const auto inSelection = [&](int at) {
        const Position cell{lineOf(row), at};
        const Position next{lineOf(row), at + 1};
        return std::min(m_anchor, m_head) <= cell && next <= std::max(m_anchor, m_head);
    };
    // A wide character is selected whole when either of its cells is.
    const vt::Half half = m_emulator.screen().row(row)[std::size_t(column)].half;
    if (half == vt::Half::Left && column + 1 < kColumns)
        return inSelection(column) || inSelection(column + 1);
    if (half == vt::Half::Right && column > 0)
        return inSelection(column - 1) || inSelection(column);
    return inSelection(column);
}

TerminalView::Position TerminalView::positionAt(QPointF point) const
{
    const int shown = std::clamp(int(point.y()) / m_cellHeight, 0, visibleRows() - 1);
    const int row = std::min(topRow() + shown, kLastRow);
    const int column = std::clamp(int(std::lround((point.x() + m_leftEdge) / m_cellWidth)), 0, kColumns);
    return {lineOf(row), column};
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_anchor = m_head = positionAt(event->position());
    updateText();
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_head = positionAt(event->position());
    updateText();
}

// --- keyboard ----------------------------------------------------------------------------------

bool TerminalView::event(QEvent *event)
{
    // Keys typed into the terminal belong to the device, not to shortcuts of the window;
    // Alt combinations stay with the window's menus and buttons.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!(key->modifiers() & Qt::AltModifier)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

bool TerminalView::focusNextPrevChild(bool)
{
    return false;   // Tab is a character for the device, not a focus change
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    if (copyKeyWithSelection(*event)) {
        copySelection();
        return;
    }
    if (sendVt100Key(*event))
        return;
    emit keyDown(event->key(), event->modifiers());
    type(charactersOf(*event), event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    type(event->commitString(), false);
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle)
        return cursorRect();   // where the input method shows its candidates
    return QWidget::inputMethodQuery(query);
}

bool TerminalView::copyKeyWithSelection(const QKeyEvent &event) const
{
    const Qt::KeyboardModifiers held = event.modifiers() & ~Qt::KeypadModifier;
    return held == Qt::ControlModifier && (event.key() == Qt::Key_C || event.key() == Qt::Key_Insert)
        && hasSelection();
}

bool TerminalView::sendVt100Key(const QKeyEvent &event)
{
    if (!m_keyMap)
        return false;
    const std::optional<vt::PcKey> pc = pcKeyOf(event);
    if (!pc)
        return false;
    const std::optional<vt::Key> key = m_keyMap(*pc, modifiersOf(event));
    if (!key)
        return false;
    const std::string_view sequence = vt::keySequence(*key, m_emulator.keyModes());
    emit transmit(QByteArray(sequence.data(), qsizetype(sequence.size())));
    return true;
}

void TerminalView::type(const QString &text, bool enter)
{
    const QByteArray characters = m_encoder ? m_encoder(text) : text.toLocal8Bit();
    for (char character : characters) {
        if (m_keyPressHandler)
            m_keyPressHandler(character);
        if (character == 0)
            continue;
        if (enter && character == '\r' && m_emulator.newLineMode())
            emit transmit(QByteArrayLiteral("\r\n"));
        else
            emit transmit(QByteArray(1, character));
    }
}

// --- painting ----------------------------------------------------------------------------------

void TerminalView::requestRepaint()
{
    const QScreen *shownOn = screen();
    const qreal rate = shownOn && shownOn->refreshRate() > 0 ? shownOn->refreshRate() : kFallbackRefreshRate;
    requestRepaintWithin(int(std::ceil(1000.0 / rate)));
}

void TerminalView::requestRepaintWithin(int frameMs)
{
    if (m_frameTimer.isActive())
        return;
    m_frameTimer.start(std::max<qint64>(0, frameMs - m_sincePaint.elapsed()));
}

QSize TerminalView::sizeHint() const
{
    return {screenWidth() + m_scrollBar->sizeHint().width(), kRows * m_cellHeight};
}

void TerminalView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateMetrics();
    QWidget::changeEvent(event);
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutScrollBars();
}

// The vertical bar always stands at the right; the horizontal one only while the screen's
// 80 columns do not fit beside it, so that every column stays within reach.
void TerminalView::layoutScrollBars()
{
    const int barWidth = m_scrollBar->sizeHint().width();
    const int barHeight = sideways() ? m_sidewaysBar->sizeHint().height() : 0;
    m_scrollBar->setGeometry(width() - barWidth, 0, barWidth, height() - barHeight);
    m_sidewaysBar->setVisible(sideways());
    if (sideways()) {
        m_sidewaysBar->setGeometry(0, height() - barHeight, width() - barWidth, barHeight);
        const QSignalBlocker quiet(m_sidewaysBar);
        m_sidewaysBar->setRange(0, screenWidth() - textAreaWidth());
        m_sidewaysBar->setPageStep(std::max(1, textAreaWidth()));
        m_sidewaysBar->setSingleStep(int(std::ceil(m_cellWidth)));
        m_leftEdge = std::min(m_leftEdge, m_sidewaysBar->maximum());
        m_sidewaysBar->setValue(m_leftEdge);
    } else {
        m_leftEdge = 0;
    }
    setScrollBack(m_scrollBack);   // the bottom position depends on the height
    syncScrollBar();
    update();
}

void TerminalView::updateMetrics()
{
    m_characterGlyphs.clear();
    for (int bold = 0; bold < int(m_fonts.size()); ++bold) {
        QFont font = this->font();
        font.setBold(bold);
        m_fonts[std::size_t(bold)] = font;
        m_rawFonts[std::size_t(bold)] = QRawFont::fromFont(font);
        m_chineseFonts[std::size_t(bold)] = QRawFont::fromFont(font, QFontDatabase::SimplifiedChinese);
    }
    // Measured on the font in use, which may be another face than the one asked for.
    const QFontMetricsF metrics(font());
    const QSizeF before = cellSize();
    m_cellWidth = std::max<qreal>(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_cellHeight = std::max(1, int(std::ceil(metrics.height())));
    m_ascent = int(std::ceil(metrics.ascent()));
    // Under the baseline, but inside the cell whatever the font says.
    m_underlineWidth = std::max<qreal>(1, std::round(metrics.lineWidth()));
    m_underlineTop = std::min<qreal>(m_ascent + std::max<qreal>(1, std::round(metrics.underlinePos())),
                                     m_cellHeight - m_underlineWidth);
    m_fixedPitch = QFontInfo(font()).fixedPitch();
    updateGeometry();
    layoutScrollBars();
    if (cellSize() != before)
        emit cellSizeChanged();
}

TerminalView::Pen TerminalView::penOf(const vt::Cell &cell, bool selected) const
{
    Pen pen{cell.foreground, cell.background,
            std::uint8_t(((cell.attributes & vt::Bold) ? kBoldStyle : 0)
                         | ((cell.attributes & vt::Underline) ? kUnderlineStyle : 0))};
    // Reverse video, the reverse screen (DECSCNM) and the selection each swap the colours.
    if (bool(cell.attributes & vt::Reverse) != m_emulator.reverseScreen())
        std::swap(pen.foreground, pen.background);
    if (selected)
        std::swap(pen.foreground, pen.background);
    return pen;
}

void TerminalView::paintEvent(QPaintEvent *)
{
    m_sincePaint.restart();
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    if (sideways())   // the corner between the two scroll bars
        painter.fillRect(QRect(textAreaWidth(), textAreaHeight(), width(), height()), palette().window());
    painter.translate(-m_leftEdge, 0);
    const int top = topRow();
    for (int shown = 0; shown < visibleRows() && top + shown <= kLastRow; ++shown)
        paintRow(painter, top + shown, shown * m_cellHeight);
    paintCursor(painter);
}

void TerminalView::paintRow(QPainter &painter, int row, qreal y)
{
    const vt::Cell *cells = m_emulator.screen().row(row).data();
    int from = 0;
    Pen pen = penOf(cells[0], isSelected(row, 0));
    for (int column = 1; column <= kColumns; ++column) {
        if (column < kColumns) {
            const Pen next = penOf(cells[column], isSelected(row, column));
            if (next == pen)
                continue;
            paintRun(painter, cells, from, column, y, pen);
            pen = next;
        } else {
            paintRun(painter, cells, from, column, y, pen);
        }
        from = column;
    }
}

void TerminalView::paintRun(QPainter &painter, const vt::Cell *cells, int from, int to, qreal y, const Pen &pen)
{
    const QRectF area(from * m_cellWidth, y, (to - from) * m_cellWidth, m_cellHeight);
    if (toColor(pen.background) != m_background)   // the window's own colour is already there
        painter.fillRect(area, toColor(pen.background));
    const QColor foreground = toColor(pen.foreground);
    if (pen.style & kUnderlineStyle)
        paintUnderline(painter, area, foreground);
    m_runText.resize(to - from);
    bool blank = true;
    bool oneUnitEach = true;   // nothing beyond one UTF-16 unit
    for (int column = from; column < to; ++column) {
        const vt::Cell &cell = cells[column];
        m_runText[column - from] = QChar(char16_t(cell.ch));
        blank = blank && cell.ch == U' ';
        oneUnitEach = oneUnitEach && cell.ch <= 0xFFFF;
    }
    if (blank)
        return;
    painter.setPen(foreground);
    const bool bold = pen.style & kBoldStyle;
    if (m_fixedPitch && oneUnitEach && paintGlyphs(painter, cells, from, y, bold))
        return;
    paintCells(painter, cells, from, to, y, bold);
}

// Drawn apart from the glyphs, in the run's own cells: the same on every path and for
// every font, blanks included.
void TerminalView::paintUnderline(QPainter &painter, const QRectF &area, const QColor &colour)
{
    painter.fillRect(QRectF(area.left(), area.top() + m_underlineTop, area.width(), m_underlineWidth), colour);
}

// Draws the run's characters as glyphs, each from its cell (a wide one from its left cell),
// without the text layout that drawText does: a flood repaints the whole screen every frame.
// A character the terminal font lacks is taken from the font it falls back to for Chinese, and
// one that font lacks too goes alone through paintCells, not the whole run with it. False when
// the font cannot map the run at all.
bool TerminalView::paintGlyphs(QPainter &painter, const vt::Cell *cells, int from, qreal y, bool bold)
{
    const QRawFont &font = m_rawFonts[std::size_t(bold)];
    const QRawFont &chinese = m_chineseFonts[std::size_t(bold)];
    const int count = int(m_runText.size());
    m_glyphs.resize(count);
    int glyphCount = count;
    if (!font.isValid() || !font.glyphIndexesForChars(m_runText.constData(), count, m_glyphs.data(), &glyphCount)
        || glyphCount != count)
        return false;
    m_positions.resize(count);
    m_fallbackGlyphs.clear();
    m_fallbackPositions.clear();
    int kept = 0;
    for (int i = 0; i < count; ++i) {
        const vt::Cell &cell = cells[from + i];
        if (cell.half == vt::Half::Right)
            continue;   // drawn with its left cell
        const QPointF at((from + i) * m_cellWidth, y + m_ascent);
        if (m_glyphs[i] != 0) {
            m_glyphs[kept] = m_glyphs[i];
            m_positions[kept] = at;
            ++kept;
            continue;
        }
        quint32 fallback = 0;
        int one = 1;
        if (chinese.isValid() && chinese.glyphIndexesForChars(&m_runText[i], 1, &fallback, &one) && fallback != 0) {
            m_fallbackGlyphs.append(fallback);
            m_fallbackPositions.append(at);
            continue;
        }
        paintCells(painter, cells, from + i, from + i + 1, y, bold);
    }
    m_glyphs.resize(kept);
    m_positions.resize(kept);
    drawGlyphs(painter, font, m_glyphs, m_positions);
    drawGlyphs(painter, chinese, m_fallbackGlyphs, m_fallbackPositions);
    return true;
}

void TerminalView::drawGlyphs(QPainter &painter, const QRawFont &font, const QList<quint32> &glyphs,
                              const QList<QPointF> &positions)
{
    if (glyphs.isEmpty())
        return;
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(), run);
}

// One cell at a time: each character keeps to its cell even in a proportional font (a wide
// one to its two cells, drawn from its left cell), and one the font lacks is drawn as a shape
// of the line-drawing set or taken from another installed font (a CJK one for Chinese) by
// Qt's font fallback.
void TerminalView::paintCells(QPainter &painter, const vt::Cell *cells, int from, int to, qreal y, bool bold)
{
    const QRawFont &raw = m_rawFonts[std::size_t(bold)];
    const QFont &font = m_fonts[std::size_t(bold)];
    const QColor colour = painter.pen().color();
    painter.setFont(font);
    for (int column = from; column < to; ++column) {
        const char32_t ch = cells[column].ch;
        if (ch == U' ' || cells[column].half == vt::Half::Right)
            continue;
        const QRectF cell(column * m_cellWidth, y, m_cellWidth, m_cellHeight);
        const bool inFont = raw.isValid() && raw.supportsCharacter(uint(ch));
        if (!inFont && ch <= 0xFFFF && paintLineGlyph(painter, char16_t(ch), cell, colour, font))
            continue;
        for (const QGlyphRun &run : m_characterGlyphs.runsFor(ch, font, bold))
            painter.drawGlyphRun(QPointF(cell.left(), y + m_ascent), run);
    }
}

QRect TerminalView::cursorRect() const
{
    const int shown = m_emulator.cursorRow() - topRow();
    const int column = m_emulator.cursorColumn() - 1;
    return QRectF(column * m_cellWidth - m_leftEdge, shown * m_cellHeight, m_cellWidth, m_cellHeight).toAlignedRect();
}

void TerminalView::paintCursor(QPainter &painter)
{
    if (!m_emulator.cursorVisible())
        return;   // the host hid it
    const int row = m_emulator.cursorRow();
    const int shown = row - topRow();
    if (shown < 0 || shown >= visibleRows())
        return;
    const int column = m_emulator.cursorColumn() - 1;
    const vt::Cell &cell = m_emulator.screen().row(row)[std::size_t(column)];
    const QRectF underline(column * m_cellWidth, (shown + 1) * m_cellHeight - kCursorThickness,
                           m_cellWidth, kCursorThickness);
    painter.fillRect(underline, toColor(penOf(cell, isSelected(row, column)).foreground));
}
