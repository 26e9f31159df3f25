#pragma once
// Waiting for a condition while the event loop runs at full pace. QTRY_* and QTest::qWaitFor
// process what is pending and then sleep up to 10 ms before looking again, so a server that
// lives on this thread gets one pass of its loop every 10 ms: under a flood it then moves at
// most a read's worth of bytes per 10 ms, and lag or back-pressure never builds up the way it
// does in the program. This runs the loop itself and looks at the condition every few ms.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

template <typename Condition>
bool runUntil(Condition done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    look.start(5);
    deadline.start(timeoutMs);
    loop.exec();
    return done();
}
