#pragma once
// The greeting card window, opened from the help button by the main window's title.
#include <QDialog>

class QLabel;
class QToolButton;

class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);

    QWidget *Panel1 = nullptr;
    QLabel *Label1 = nullptr;
    QToolButton *SpeedButton1 = nullptr;
};
