#include "windows/ClientListForm.h"

#include "core/text/connection_time.h"
#include "windows/Fonts.h"

#include <QDateTime>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
enum Column { Address, Port, Role, Time };
// Where a row keeps the moment its client came, in milliseconds since the epoch.
constexpr int kJoinedAt = Qt::UserRole;
} // namespace

TForm2::TForm2(QWidget *parent)
    : QWidget(parent, Qt::Tool), m_clock(new QTimer(this))
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("客户端列表"));
    setFont(namedFont(kSongTi, 15));
    resize(330, 479);
    ClientView = new QTreeWidget(this);
    ClientView->setObjectName(QStringLiteral("ClientView"));
    ClientView->setRootIsDecorated(false);
    ClientView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ClientView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ClientView->setHeaderLabels({QStringLiteral("IP地址"), QStringLiteral("端口"), QStringLiteral("角色"),
                                 QStringLiteral("连接时间")});
    // Every column as wide as what it holds: no sideways scroll bar to hide the last row.
    ClientView->header()->setStretchLastSection(false);
    ClientView->header()->setMinimumSectionSize(32);
    ClientView->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ClientView->header()->setSectionResizeMode(Address, QHeaderView::Stretch);
    ClientView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    KickButton = new QPushButton(QStringLiteral("断开所选客户端"), this);
    KickButton->setObjectName(QStringLiteral("KickButton"));
    KickButton->setEnabled(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->addWidget(ClientView);
    layout->addWidget(KickButton, 0, Qt::AlignHCenter);
    connect(ClientView, &QTreeWidget::itemSelectionChanged, this,
            [this] { KickButton->setEnabled(!ClientView->selectedItems().isEmpty()); });
    connect(KickButton, &QPushButton::clicked, this, [this] {
        for (const QTreeWidgetItem *row : ClientView->selectedItems())
            emit kickRequested(row->text(Port));
    });
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &TForm2::showConnectionTimes);
}

void TForm2::addClient(const QString &address, const QString &sessionPort, share::Role role)
{
    auto *row = new QTreeWidgetItem(ClientView, {address, sessionPort, QString::fromUtf8(share::roleName(role)), QString()});
    row->setData(Address, kJoinedAt, QDateTime::currentMSecsSinceEpoch());
    showConnectionTimes();
    m_clock->start();
}

void TForm2::setRole(const QString &sessionPort, share::Role role)
{
    if (QTreeWidgetItem *row = rowOf(sessionPort))
        row->setText(Role, QString::fromUtf8(share::roleName(role)));
}

void TForm2::removeClient(const QString &sessionPort)
{
    delete rowOf(sessionPort);
    if (ClientView->topLevelItemCount() == 0)
        m_clock->stop();
}

void TForm2::showConnectionTimes()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (int i = 0; i < ClientView->topLevelItemCount(); ++i) {
        QTreeWidgetItem *row = ClientView->topLevelItem(i);
        const qint64 lasted = now - row->data(Address, kJoinedAt).toLongLong();
        row->setText(Time, QString::fromStdString(text::connectionTime(std::uint32_t(std::max<qint64>(lasted, 0)))));
    }
}

QTreeWidgetItem *TForm2::rowOf(const QString &sessionPort) const
{
    for (int i = 0; i < ClientView->topLevelItemCount(); ++i)
        if (ClientView->topLevelItem(i)->text(Port) == sessionPort)
            return ClientView->topLevelItem(i);
    return nullptr;
}
