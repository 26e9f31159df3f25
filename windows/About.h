#pragma once
// The help window: a short user guide.
#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget *parent = nullptr);

    QPlainTextEdit *Memo2 = nullptr;
    QPushButton *CloseButton = nullptr;
};
