/*
 * Offers a fixed block of COM rows followed by rows for the devices found. Which kind a row is
 * follows from its index alone, so the COM rows must stay first and complete; device rows also
 * carry their path as item data. refresh() rebuilds the rows at construction and before the popup
 * opens, then finds the old choice again by number or path.
 */
#include "app/SerialPortList.h"

#include "components/ComPort.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

constexpr int kComCount = ComPort::kLastComNumber - ComPort::kFirstComNumber + 1;

// The stable name of a device, where the system gives it one: an adapter keeps it whichever
// ttyUSB number it gets.
QString stableNameOf(const QString &device)
{
    // The entries are links, compared by the file they finally point to. QDir::System is needed
    // because links to device files do not count as ordinary files. A device that does not exist
    // has an empty canonical path and keeps the name it came with.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    const QString target = QFileInfo(device).canonicalFilePath();
    for (const QFileInfo &link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (!target.isEmpty() && link.canonicalFilePath() == target)
            return link.absoluteFilePath();
    return device;
}

} // namespace

SerialPortList::SerialPortList(QWidget *parent)
    : QComboBox(parent)
{
    // Long device names show in full in the list, not by widening the panel.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(6);
    connect(this, &QComboBox::currentIndexChanged, this, [this] { setToolTip(currentText()); });
    refresh();
}

int SerialPortList::comNumber() const
{
    return currentIndex() >= 0 && currentIndex() < kComCount ? currentIndex() + ComPort::kFirstComNumber : 0;
}

QString SerialPortList::devicePath() const
{
    return comNumber() == 0 ? currentData().toString() : QString();
}

QString SerialPortList::label() const
{
    return comNumber() == 0 ? devicePath() : QStringLiteral("COM%1").arg(comNumber());
}

void SerialPortList::chooseCom(int number)
{
    // The number must lie in the COM range: COM3 is row 2, but rows past the block belong to
    // devices.
    setCurrentIndex(number - ComPort::kFirstComNumber);
}

void SerialPortList::chooseDevice(const QString &path)
{
    // COM rows carry no data, so a path cannot match one of them.
    const int found = findData(path);
    setCurrentIndex(found >= 0 ? found : addDevice(path, QString()));
}

void SerialPortList::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Replaces the row's text, such as "COM3 (device)", with the short label for this drawing
    // alone.
    option.currentText = label();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void SerialPortList::showPopup()
{
    refresh();
    // Measured after refresh(), so that the longest row just listed sets the width.
    view()->setMinimumWidth(view()->sizeHintForColumn(0) + 24);
    QComboBox::showPopup();
}

// Keeps the choice: a device chosen that is gone meanwhile stays listed.
void SerialPortList::refresh()
{
    // The choice is read before clear() loses it, and signals are blocked so that emptying and
    // refilling the list does not look like a new choice to listeners.
    const int com = comNumber();
    const QString device = currentIndex() >= 0 ? devicePath() : QString();
    const QSignalBlocker quiet(this);
    clear();
    for (int n = ComPort::kFirstComNumber; n <= ComPort::kLastComNumber; ++n)
        addItem(QStringLiteral("COM%1 (%2)").arg(n).arg(ComPort::deviceFor(n)));
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        const QString description = port.description().isEmpty() ? port.manufacturer() : port.description();
        addDevice(stableNameOf(port.systemLocation()), description);
    }
    if (com != 0)
        chooseCom(com);
    else if (!device.isEmpty())
        chooseDevice(device);
}

int SerialPortList::addDevice(const QString &path, const QString &description)
{
    // Does not look for duplicates; chooseDevice() searches before it comes here.
    addItem(description.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, description), path);
    return count() - 1;
}
