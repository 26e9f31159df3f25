/*
 * Shows a row of text panels that shorten what does not fit. The full texts are kept apart from
 * the labels, so a panel that grows can show more again. Panel 0 takes the width the others leave,
 * and placePanels() works out positions and visible texts after a width changes.
 */
#include "app/StatusBar.h"

#include <QLabel>

namespace {
constexpr int kTextIndent = 3;   // pixels between a panel's frame and its text
}

StatusBar::StatusBar(int panelCount, QWidget *parent)
    : QStatusBar(parent)
{
    setSizeGripEnabled(false);
    for (int i = 0; i < panelCount; ++i) {
        auto *panel = new QLabel(this);
        panel->setObjectName(QStringLiteral("statusPanel%1").arg(i));
        panel->setFrameShape(QFrame::Panel);
        panel->setFrameShadow(QFrame::Sunken);
        panel->setTextInteractionFlags(Qt::NoTextInteraction);
        panel->setTextFormat(Qt::PlainText);
        panel->setIndent(kTextIndent);
        m_panels.append(panel);
        m_texts.append(QString());
    }
    // Needs at least one panel, as do widthToShow() and placePanels(), which also use the first.
    setMinimumHeight(m_panels.first()->sizeHint().height() + 4);
}

QString StatusBar::panelText(int panel) const
{
    return m_texts.at(panel);
}

void StatusBar::setPanelText(int panel, const QString &text)
{
    m_texts[panel] = text;
    m_panels.at(panel)->setToolTip(text);
    showText(panel);
}

// What fits of the text, with an ellipsis where it was cut.
void StatusBar::showText(int panel)
{
    QLabel *label = m_panels.at(panel);
    const int room = label->contentsRect().width() - 2 * kTextIndent;
    label->setText(label->fontMetrics().elidedText(m_texts.at(panel), Qt::ElideRight, qMax(0, room)));
}

int StatusBar::panelWidth(int panel) const
{
    return m_panels.at(panel)->width();
}

void StatusBar::setPanelWidth(int panel, int width)
{
    // For panel 0 the width given here does not last: placePanels() computes it anew.
    m_panels.at(panel)->resize(qMax(0, width), m_panels.at(panel)->height());
    placePanels();
}

int StatusBar::widthToShow(const QString &text) const
{
    const QLabel *label = m_panels.constFirst();
    // The counterpart of the sum in showText(): a 50 pixel text in a 1 pixel frame needs 50 + 2 *
    // (3 + 1) = 58, which leaves 50 there.
    return label->fontMetrics().horizontalAdvance(text) + 2 * (kTextIndent + label->frameWidth());
}

void StatusBar::placePanels()
{
    int others = 0;
    for (int i = 1; i < m_panels.size(); ++i)
        others += m_panels.at(i)->width();
    // In a bar 800 wide with others of 100 and 150, panel 0 gets 550; it shrinks to 0 rather than
    // going negative.
    m_panels.constFirst()->resize(qMax(0, width() - others), m_panels.constFirst()->height());
    int x = 0;
    for (int i = 0; i < m_panels.size(); ++i) {
        QLabel *panel = m_panels.at(i);
        panel->setGeometry(x, 2, panel->width(), height() - 2);
        x += panel->width();
        showText(i);
    }
}

void StatusBar::resizeEvent(QResizeEvent *event)
{
    QStatusBar::resizeEvent(event);
    // Emitted before the placing, so widths changed by a listener are already counted in it.
    emit resized();
    placePanels();
}
