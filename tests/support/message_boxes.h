#pragma once
// Message boxes in tests: found on screen, read and closed, so that no test hangs on one.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

// Runs `answer` on the next modal dialog of this kind as soon as it is up.
template <class Dialog>
inline void whenModal(std::function<void(Dialog *)> answer)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            answer(dialog);
        }
    });
    poll->start(10);
}

// The first message box on screen, or none.
inline QMessageBox *visibleMessageBox()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

struct ShownMessage {
    QString caption;
    QString text;
    QString detail;
    QString whole() const { return text + u'\n' + detail; }
};

// Waits for a message box (long enough for a loaded machine), closes it and gives what it
// said; all empty when none came.
inline ShownMessage takeMessageBox()
{
    if (!QTest::qWaitFor([] { return visibleMessageBox() != nullptr; }, 10000))
        return {};
    QMessageBox *box = visibleMessageBox();
    ShownMessage shown{box->windowTitle(), box->text(), box->informativeText()};
    box->close();
    return shown;
}
