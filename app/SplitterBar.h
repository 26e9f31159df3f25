#pragma once
// A thin bar between stacked widgets that the user drags to change the height of one
// neighbour (the widget on the bar's aligned side), as a splitter in a docked layout does.
#include <QFrame>
#include <functional>

class SplitterBar : public QFrame {
    Q_OBJECT
public:
    // target() names the widget whose height the drag changes (none: the drag does nothing);
    // dragging down makes a target above the bar taller and a target below it shorter.
    SplitterBar(std::function<QWidget *()> target, bool targetAbove, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    std::function<QWidget *()> m_target;
    bool m_targetAbove;
    int m_pressY = 0;
    int m_startHeight = 0;
};
