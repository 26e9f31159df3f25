/*
 * Builds a fixed-size black dialog with no system frame; the constructor lays out a substitute
 * title strip holding a caption and a close button.
 */
#include "windows/Unit8.h"

#include "app/Fonts.h"
#include "windows/HintWindow.h"

#include <QLabel>
#include <QToolButton>

TForm1::TForm1(QWidget *parent)
    : QDialog(parent, Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("Form1"));
    HintWindowInstaller::install();   // every tooltip from now on is a balloon
    setFixedSize(642, 345);
    // The class selector keeps the black from cascading to the child widgets.
    setStyleSheet(QStringLiteral("TForm1 { background: black; }"));
    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 642, 23);
    // A plain child widget paints no background by default, so the black would show through.
    Panel1->setAutoFillBackground(true);
    Panel1->setBackgroundRole(QPalette::Highlight);
    Label1 = new QLabel(QStringLiteral("恭贺新禧"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(namedFont(kSongTi, 15));
    Label1->move(35, 4);
    SpeedButton1 = new QToolButton(Panel1);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("×"));
    SpeedButton1->setToolTip(QStringLiteral("关闭"));
    SpeedButton1->setAutoRaise(true);
    // Spans x 617 to 638 and y 1 to 22, inside the 642 by 23 strip.
    SpeedButton1->setGeometry(617, 1, 21, 21);
    connect(SpeedButton1, &QToolButton::clicked, this, &QDialog::close);
}
