#include "components/NetworkErrorText.h"

#include <array>
#include <utility>

namespace {

struct Wording {
    QAbstractSocket::SocketError error;
    const char16_t *text;
    bool systemTextHelps;   // the wording alone leaves out what the system's text says
};

// Every error the socket layer reports, in one place.
constexpr std::array kWordings{
    Wording{QAbstractSocket::ConnectionRefusedError, u"连接被拒绝（该端口没有服务）", false},
    Wording{QAbstractSocket::RemoteHostClosedError, u"对方关闭了连接", false},
    Wording{QAbstractSocket::HostNotFoundError, u"找不到主机（地址无法解析）", true},
    Wording{QAbstractSocket::SocketAccessError, u"没有权限进行此网络操作", true},
    Wording{QAbstractSocket::SocketResourceError, u"系统网络资源不足", true},
    Wording{QAbstractSocket::SocketTimeoutError, u"网络操作超时", false},
    Wording{QAbstractSocket::DatagramTooLargeError, u"数据报太大", false},
    Wording{QAbstractSocket::NetworkError, u"网络错误（网络或主机不可达）", true},
    Wording{QAbstractSocket::AddressInUseError, u"地址或端口已被占用", false},
    Wording{QAbstractSocket::SocketAddressNotAvailableError, u"本机没有这个地址", false},
    Wording{QAbstractSocket::UnsupportedSocketOperationError, u"系统不支持此网络操作", true},
    Wording{QAbstractSocket::UnfinishedSocketOperationError, u"上一个网络操作尚未完成", false},
    Wording{QAbstractSocket::ProxyAuthenticationRequiredError, u"代理服务器要求身份验证", false},
    Wording{QAbstractSocket::SslHandshakeFailedError, u"安全连接握手失败", true},
    Wording{QAbstractSocket::ProxyConnectionRefusedError, u"代理服务器拒绝连接", false},
    Wording{QAbstractSocket::ProxyConnectionClosedError, u"代理服务器意外关闭了连接", false},
    Wording{QAbstractSocket::ProxyConnectionTimeoutError, u"连接代理服务器超时", false},
    Wording{QAbstractSocket::ProxyNotFoundError, u"找不到代理服务器", false},
    Wording{QAbstractSocket::ProxyProtocolError, u"代理服务器协议错误", true},
    Wording{QAbstractSocket::OperationError, u"当前状态下不能进行此网络操作", true},
    Wording{QAbstractSocket::SslInternalError, u"安全连接内部错误", true},
    Wording{QAbstractSocket::SslInvalidUserDataError, u"安全连接数据无效", true},
    Wording{QAbstractSocket::TemporaryError, u"暂时性网络错误，请重试", true},
    Wording{QAbstractSocket::UnknownSocketError, u"未知网络错误", true},
};

const Wording *find(QAbstractSocket::SocketError error)
{
    for (const Wording &w : kWordings)
        if (w.error == error)
            return &w;
    return nullptr;
}

} // namespace

QString networkErrorWording(QAbstractSocket::SocketError error)
{
    const Wording *w = find(error);
    return QString::fromUtf16(w ? w->text : find(QAbstractSocket::UnknownSocketError)->text);
}

QString networkErrorText(QAbstractSocket::SocketError error, const QString &systemText)
{
    const Wording *w = find(error);
    const QString wording = networkErrorWording(error);
    const bool helps = !w || w->systemTextHelps;
    return helps && !systemText.isEmpty() ? wording + QStringLiteral("：") + systemText : wording;
}
