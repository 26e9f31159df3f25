#include "windows/ClientListForm.h"

#include "windows/Fonts.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

TForm2::TForm2(QWidget *parent)
    : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("客户端列表"));
    setFont(namedFont(kSongTi, 15));
    resize(183, 479);
    ClientView = new QTreeWidget(this);
    ClientView->setObjectName(QStringLiteral("ClientView"));
    ClientView->setRootIsDecorated(false);
    ClientView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ClientView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ClientView->setHeaderLabels({QStringLiteral("IP地址"), QStringLiteral("端口")});
    ClientView->header()->resizeSection(0, 120);
    // The port column takes what the narrow window leaves it: a port number fits, and a
    // sideways scroll bar would only hide the last row.
    ClientView->header()->setStretchLastSection(false);
    ClientView->header()->setMinimumSectionSize(32);
    ClientView->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    ClientView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(ClientView);
}

void TForm2::addClient(const QString &address, const QString &sessionPort)
{
    new QTreeWidgetItem(ClientView, {address, sessionPort});
}

void TForm2::removeClient(const QString &sessionPort)
{
    for (int i = 0; i < ClientView->topLevelItemCount(); ++i) {
        if (ClientView->topLevelItem(i)->text(1) == sessionPort) {
            delete ClientView->takeTopLevelItem(i);
            return;
        }
    }
}
