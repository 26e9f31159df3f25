#include "windows/Controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption)
{
    auto *label = makeControl<QLabel>(parent, name);
    label->setText(caption);
    return label;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, const QString &text)
{
    auto *edit = makeControl<QLineEdit>(parent, name);
    edit->setText(text);
    return edit;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption)
{
    auto *button = makeControl<QPushButton>(parent, name);
    button->setText(caption);
    return button;
}

QToolButton *makeToolButton(QWidget *parent, const char *name, const QString &hint)
{
    auto *button = makeControl<QToolButton>(parent, name);
    button->setToolTip(hint);
    button->setAutoRaise(true);
    return button;
}

QToolBar *makeToolBar(QWidget *parent, const char *name)
{
    auto *bar = makeControl<QToolBar>(parent, name);
    bar->setIconSize(QSize(16, 16));
    bar->setMovable(false);
    return bar;
}

void showErrorBox(QWidget *owner, const QString &text, const QString &caption, const QString &detail)
{
    auto *box = new QMessageBox(QMessageBox::Critical, caption, text, QMessageBox::Ok, owner);
    box->setInformativeText(detail);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}
