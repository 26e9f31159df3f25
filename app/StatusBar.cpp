#include "app/StatusBar.h"

#include <QLabel>

StatusBar::StatusBar(int panelCount, QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < panelCount; ++i) {
        auto *panel = new QLabel(this);
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextInteractionFlags(Qt::NoTextInteraction);
        m_panels.append(panel);
    }
    setMinimumHeight(m_panels.first()->sizeHint().height() + 4);
}

QString StatusBar::panelText(int panel) const
{
    return m_panels.at(panel)->text();
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_panels.at(panel)->setText(text);
}

int StatusBar::panelWidth(int panel) const
{
    return m_panels.at(panel)->width();
}

void StatusBar::setPanelWidth(int panel, int width)
{
    m_panels.at(panel)->resize(qMax(0, width), m_panels.at(panel)->height());
    placePanels();
}

void StatusBar::placePanels()
{
    int x = 0;
    for (QLabel *panel : m_panels) {
        panel->setGeometry(x, 2, panel->width(), height() - 2);
        x += panel->width();
    }
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    emit resized();
    placePanels();
}
