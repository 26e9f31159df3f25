#pragma once
// The browser's way in: one port that serves the console page (the page, the terminal's script
// and styles, all built into the program) and takes the page's WebSocket at /ws, each one a
// session of the sharing engine (WebSession). It listens on the same address and lets in the
// same addresses as the engine's ports; the engine then applies its own limit and rules.
//
// Plain HTTP/1.1, one request a connection: only GET of the few paths it serves (404 for any
// other, 405 for another method), a request head of at most kMostRequestHead bytes, answered
// within kRequestMs or cut. Every answer says what it is, not to be cached, and that the page
// runs only its own scripts. A WebSocket is taken only from a page of this very server (its
// Origin, where the browser sends one, names the host the request went to).
#include "components/ClientAccess.h"
#include "core/share/refusal_summary.h"
#include "core/text/stream_decoder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <vector>

class QTcpSocket;
class QTimer;
class QWebSocketServer;
class SharingAccess;
class TcpListener;
class WebSession;
struct RequestHead;

class WebFront : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMostRequestHead = 8 << 10;
    static constexpr int kRequestMs = 30000;
    // Connections at once still asking for a page or being answered.
    static constexpr int kMostWaitingRequests = 64;

    // How the page's terminal looks: the window's colours ("#rrggbb") and font family.
    struct Look {
        QString background = QStringLiteral("#000080");
        QString foreground = QStringLiteral("#c0c0c0");
        QString fontFamily = QStringLiteral("Courier");
    };
    struct Options {
        QString portText;   // decimal; "0" lets the system pick
        ClientAccess access;
        text::Encoding encoding = text::Encoding::Utf8;
        Look look;
    };

    explicit WebFront(SharingAccess &sharing, QObject *parent = nullptr);
    ~WebFront() override;

    // False, with failure(), when the port cannot be listened on.
    bool open(const Options &options);
    // Stops listening and ends every browser's connection.
    void close();
    quint16 port() const;
    QString failure() const;

signals:
    // A line for the event log.
    void logLine(const QString &text);

private:
    void onConnection(qintptr descriptor, const QHostAddress &peer);
    void onRequestBytes(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const RequestHead &head);
    void respond(QTcpSocket *socket, QByteArray status, const QByteArray &type, const QByteArray &body);
    void handOverWebSocket(QTcpSocket *socket);
    void onWebSocket();
    void forget(QTcpSocket *socket);
    QByteArray page() const;

    SharingAccess &m_sharing;
    Options m_options;
    TcpListener *m_listener;
    QWebSocketServer *m_webSockets;
    QHash<QTcpSocket *, QTimer *> m_requests;
    std::vector<WebSession *> m_sessions;
    share::RefusalSummary m_refusals;
    QElapsedTimer m_clock;
};
