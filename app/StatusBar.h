#pragma once
// A status bar of panels side by side: the first takes the room the others leave, each other
// panel is a label of a width set by its owner. The panels are placed by hand so that their
// widths never push the window wider. A text wider than its panel is cut with an ellipsis; the
// panel's tooltip always carries the whole text.
#include <QStatusBar>
#include <QStringList>
#include <QVector>

class QLabel;

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    StatusBar(int panelCount, QWidget *parent = nullptr);

    // The whole text, also when the panel shows it cut.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);
    int panelWidth(int panel) const;
    void setPanelWidth(int panel, int width);   // any panel but the first
    // The width a panel needs to show `text` whole.
    int widthToShow(const QString &text) const;

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placePanels();
    void showText(int panel);

    QVector<QLabel *> m_panels;
    QStringList m_texts;
};
