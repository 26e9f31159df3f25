#pragma once
// A status bar of panels side by side, each a label of a width set by its owner. The panels
// are placed by hand so that their widths never push the window wider.
#include <QStatusBar>
#include <QVector>

class QLabel;

class StatusBar : public QStatusBar {
    Q_OBJECT
public:
    StatusBar(int panelCount, QWidget *parent = nullptr);

    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);
    int panelWidth(int panel) const;
    void setPanelWidth(int panel, int width);

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void placePanels();

    QVector<QLabel *> m_panels;
};
