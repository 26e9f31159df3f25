#pragma once
// One browser's session: its WebSocket on one side, and on the other one end of a local stream
// pair whose other end the sharing engine takes as a session of its own (Entry::Web). So the
// engine applies its rules (client limit, roles and passwords, flow control, the stuck rule,
// the late joiner's screen) to the browser as to any client, and this object only carries
// bytes and converts text.
//
// Back-pressure: while more than kMostWaitingForBrowser waits to go out on the WebSocket, the
// local stream is not read, so a tab that stops reading fills it and the engine sees a client
// that makes no progress, and ends that session alone. The page is told its role and whether
// the console is there, in text frames of JSON beside the binary frames of output.
#include "components/StreamSocket.h"
#include "core/share/session_role.h"
#include "core/text/text_watch.h"
#include "web/BrowserText.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWebSocketProtocol>

#include <string_view>

class QWebSocket;
class SharingAccess;

class WebSession : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMostWaitingForBrowser = 256 << 10;
    static constexpr qint64 kResumeBelow = 64 << 10;
    // Typed text waiting for the engine to read it beyond which the page is ended: a person's
    // typing and pastes stay far below it.
    static constexpr qsizetype kMostWaitingForDevice = 1 << 20;
    // Time a closing browser has to answer before its connection is cut.
    static constexpr int kCloseGraceMs = 5000;

    // Takes the socket over.
    WebSession(QWebSocket *socket, SharingAccess &sharing, text::Encoding encoding, QObject *parent);
    // Hands the engine its end; false when the engine refused the browser (then the page is
    // told why and the socket closes).
    bool start();
    // Ends the browser's side (the engine sees its session end); ended() follows.
    void close();

signals:
    // The browser's connection is gone; the object may be deleted.
    void ended(WebSession *session);

private:
    void readEngine();
    void sendToEngine();
    void onTyped(const QString &typed);
    void onBrowserTookBytes();
    void watchNotices(std::string_view bytes);
    void tellPage(const char *key, const char *value);
    void onRole(const QString &port, share::Role role);
    void closeBrowser(QWebSocketProtocol::CloseCode code, const QString &reason);
    void dropEngineSide();
    void finish();

    QWebSocket *m_socket;
    SharingAccess &m_sharing;
    BrowserText m_text;
    StreamSocket *m_engineSide = nullptr;
    QString m_portText;
    QByteArray m_toEngine;
    bool m_reading = false;
    bool m_finished = false;
    text::TextWatch m_awayNotice;
    text::TextWatch m_backNotice;
};
