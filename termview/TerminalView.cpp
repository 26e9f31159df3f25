#include "termview/TerminalView.h"

#include <QPainter>

TerminalView::TerminalView(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
}

void TerminalView::setBackgroundColour(const QColor &colour)
{
    m_background = colour;
    update();
}

void TerminalView::setTextColour(const QColor &colour)
{
    m_text = colour;
    update();
}

void TerminalView::clearAll()
{
    update();
}

void TerminalView::feed(const QByteArray &)
{
    update();
}

void TerminalView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
}
