#pragma once
// Controls made with the object names that the program's code and its tests find them by.
#include <QString>

class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QToolBar;
class QToolButton;
class QWidget;

template <class T> T *named(T *object, const char *name)
{
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

template <class W> W *makeControl(QWidget *parent, const char *name)
{
    return named(new W(parent), name);
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption);
QLineEdit *makeEdit(QWidget *parent, const char *name, const QString &text);
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption);
// A flat button with a tool tip, as on a tool bar.
QToolButton *makeToolButton(QWidget *parent, const char *name, const QString &hint);
// A fixed tool bar of small icons.
QToolBar *makeToolBar(QWidget *parent, const char *name);

// An error box owned by `owner` that does not hold up the event loop (a socket's event may
// be what reports the error).
void showErrorBox(QWidget *owner, const QString &text, const QString &caption = QStringLiteral("Varnex"),
                  const QString &detail = QString());
