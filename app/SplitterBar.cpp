/*
 * Turns a vertical drag on a thin bar into a new height for a neighbouring widget.
 */
#include "app/SplitterBar.h"

#include <QMouseEvent>

SplitterBar::SplitterBar(std::function<QWidget *()> target, bool targetAbove, QWidget *parent)
    : QFrame(parent)
    , m_target(std::move(target))
    , m_targetAbove(targetAbove)
{
    setFixedHeight(3);
    setCursor(Qt::SizeVerCursor);
}

void SplitterBar::mousePressEvent(QMouseEvent *event)
{
    m_pressY = event->globalPosition().toPoint().y();
    QWidget *target = m_target();
    m_startHeight = target ? target->height() : 0;
}

void SplitterBar::mouseMoveEvent(QMouseEvent *event)
{
    QWidget *target = m_target();
    if (!target || !(event->buttons() & Qt::LeftButton))
        return;
    // Measured from the press, not from the last move, in screen coordinates, because the bar
    // itself moves as the target is resized. From 200 high, 30 down gives 230 above the bar or 170
    // below.
    const int moved = event->globalPosition().toPoint().y() - m_pressY;
    target->setFixedHeight(qMax(0, m_startHeight + (m_targetAbove ? moved : -moved)));
}
