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
        addWidget(panel, 0);
        m_panels.append(panel);
    }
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
    return m_panels.at(panel)->maximumWidth();
}

void StatusBar::setPanelWidth(int panel, int width)
{
    m_panels.at(panel)->setFixedWidth(qMax(0, width));
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    emit resized();
}
