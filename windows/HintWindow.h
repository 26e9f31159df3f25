#pragma once
// Every tooltip of the program, shown as a balloon: a blue-to-white gradient with a small tail
// at its upper left, a dark blue outline and black text.
#include <QFont>
#include <QObject>
#include <QPolygon>
#include <QTimer>
#include <QWidget>

class TMyHintWindow : public QWidget {
    Q_OBJECT
public:
    TMyHintWindow();

    // Shows `text` in a balloon built around `proposed`, the rectangle the text needs (its
    // extent plus a small margin), in screen coordinates. Never takes the focus.
    void ActivateHint(const QRect &proposed, const QString &text);
    QString text() const { return m_text; }
    QPolygon balloon() const { return m_balloon; }

    // The rectangle a tooltip's text asks for, with its upper left corner below `pointer`.
    QRect proposedRect(const QString &text, const QPoint &pointer) const;

    // How long a balloon stays when nothing else hides it: long enough to read its text.
    // A positive `ms` replaces that reckoning for the balloons shown from then on.
    static int readingTime(const QString &text);
    void setShowTime(int ms) { m_fixedShowTime = ms; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont m_font;
    QString m_text;
    QPolygon m_balloon;   // outline in window coordinates; also the window's shape
    QTimer m_hideTimer;
    int m_fixedShowTime = 0;
};

// Shows the application's tooltips in a TMyHintWindow instead of the standard tooltip.
class HintWindowInstaller : public QObject {
    Q_OBJECT
public:
    // Installs the filter on the whole application, once; later calls return the same one.
    static HintWindowInstaller *install();

    TMyHintWindow *hintWindow() { return &m_window; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HintWindowInstaller() = default;

    TMyHintWindow m_window;
};
