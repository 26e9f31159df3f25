#pragma once
// The client list window: one row per client connected to its session.
#include <QWidget>

class QTreeWidget;

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);

    QTreeWidget *ClientView = nullptr;
};
