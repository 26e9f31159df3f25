#pragma once
// The terminal widget behind TTDisp.
#include <QColor>
#include <QWidget>

class TerminalView : public QWidget {
    Q_OBJECT
public:
    explicit TerminalView(QWidget *parent = nullptr);

    // The window background and the emulator buffer's background colour for new cells.
    QColor backgroundColour() const { return m_background; }
    void setBackgroundColour(const QColor &colour);
    // The emulator buffer's current text colour.
    QColor textColour() const { return m_text; }
    void setTextColour(const QColor &colour);

    // Empties the screen and the scrollback.
    void clearAll();
    // Bytes as received from the bound port.
    void feed(const QByteArray &bytes);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_background = Qt::black;
    QColor m_text = QColor(192, 192, 192);
};
