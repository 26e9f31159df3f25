#include "windows/HintWindow.h"

#include "windows/Fonts.h"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QRegion>
#include <QScreen>

namespace {
constexpr int kTailHeight = 11;      // the balloon's body starts below its tail
constexpr int kPointerGap = 20;      // the text goes below the mouse pointer
constexpr int kMaxHintWidth = 400;   // wider texts are wrapped when measured
const QColor kOutline(14, 35, 105);
constexpr int kLeastShowMs = 5000;
constexpr int kShowMsPerCharacter = 100;
constexpr int kMostShowMs = 15000;
} // namespace

TMyHintWindow::TMyHintWindow()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint)
    , m_font(kSongTi)
{
    setObjectName(QStringLiteral("TMyHintWindow"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    m_font.setPointSize(9);
    setPalette(QPalette(Qt::white));
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &QWidget::hide);
}

int TMyHintWindow::readingTime(const QString &text)
{
    return qBound(kLeastShowMs, kLeastShowMs + kShowMsPerCharacter * int(text.size()), kMostShowMs);
}

QRect TMyHintWindow::proposedRect(const QString &text, const QPoint &pointer) const
{
    const QRect extent = QFontMetrics(m_font).boundingRect(QRect(0, 0, kMaxHintWidth, 0), Qt::TextWordWrap, text);
    return QRect(pointer + QPoint(0, kPointerGap), extent.size() + QSize(6, 2));
}

void TMyHintWindow::ActivateHint(const QRect &proposed, const QString &text)
{
    m_text = text;
    QRect area = proposed.adjusted(-10, -5, 10, 12);
    // Keep the balloon on the desktop near its right and bottom edges.
    if (const QScreen *screen = QGuiApplication::screenAt(proposed.topLeft())) {
        const QRect desktop = screen->availableGeometry();
        area.moveRight(qMin(area.right(), desktop.right()));
        area.moveBottom(qMin(area.bottom(), desktop.bottom()));
        area.moveTopLeft(QPoint(qMax(area.left(), desktop.left()), qMax(area.top(), desktop.top())));
    }
    setGeometry(area);
    const int w = area.width();
    const int h = area.height();
    m_balloon = QPolygon({QPoint(0, kTailHeight), QPoint(10, kTailHeight), QPoint(5, 0), QPoint(15, kTailHeight),
                          QPoint(w, kTailHeight), QPoint(w, h), QPoint(0, h)});
    setMask(QRegion(m_balloon, Qt::OddEvenFill));   // replaces the last balloon's shape
    show();
    raise();
    update();
    m_hideTimer.start(m_fixedShowTime > 0 ? m_fixedShowTime : readingTime(text));
}

void TMyHintWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const int w = width();
    const int h = height();
    // Two-pixel bands from blue at the top to nearly white at the bottom.
    const int bands = h / 2;
    const int step = 255 / bands;
    const int start = 255 % bands;
    for (int i = 0; i < bands; ++i) {
        const int v = (start + i * step) % 256;
        painter.fillRect(0, 2 * i, w, 2, QColor(v, v, 255));
    }
    painter.setPen(kOutline);
    painter.drawRect(0, 0, w - 1, h - 1);
    painter.drawPolyline(m_balloon);
    painter.setFont(m_font);
    painter.setPen(Qt::black);
    // The text ends 2 pixels above the bottom; a long one keeps the lines it was measured with.
    const QRect extent = QFontMetrics(m_font).boundingRect(QRect(0, 0, kMaxHintWidth, 0), Qt::TextWordWrap, m_text);
    painter.drawText(QRect(4, h - extent.height() - 2, qMax(extent.width(), w - 8), extent.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_text);
}

HintWindowInstaller *HintWindowInstaller::install()
{
    static HintWindowInstaller *installed = nullptr;
    if (!installed) {
        installed = new HintWindowInstaller;
        installed->setParent(qApp);
        qApp->installEventFilter(installed);
    }
    return installed;
}

bool HintWindowInstaller::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->toolTip().isEmpty()) {
            m_window.hide();   // resting on something without a hint ends the last one
            return false;
        }
        const QPoint pointer = static_cast<QHelpEvent *>(event)->globalPos();
        m_window.ActivateHint(m_window.proposedRect(widget->toolTip(), pointer), widget->toolTip());
        return true;   // instead of the standard tooltip
    }
    case QEvent::Leave:
    case QEvent::Wheel:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::WindowDeactivate:
        if (watched != &m_window && m_window.isVisible())
            m_window.hide();
        return false;
    default:
        return false;
    }
}
