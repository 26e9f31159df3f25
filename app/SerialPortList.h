#pragma once
// The serial port choice: COM1 to COM16, each shown with the device it stands for, then the
// serial ports the system has, by their stable names under /dev/serial/by-id where there are
// some, with their descriptions. The list is read again each time it opens, so an adapter
// plugged in meanwhile shows.
#include <QComboBox>

class SerialPortList : public QComboBox {
    Q_OBJECT
public:
    explicit SerialPortList(QWidget *parent = nullptr);

    // COMn (1 to 16), or 0 when a device is chosen by its path.
    int comNumber() const;
    QString devicePath() const;   // empty for COMn
    QString label() const;        // "COM3", or the device's path, as the texts name the port

    void chooseCom(int number);
    // Listed even when the device is not there now: it may be plugged in before the start.
    void chooseDevice(const QString &path);

protected:
    void showPopup() override;
    // Closed, the list shows the port's label; the devices behind COMn show when it opens.
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    int addDevice(const QString &path, const QString &description);
};
