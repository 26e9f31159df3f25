#pragma once
// What a client's keys do in its session.
namespace share {

enum class Role {
    LoggingIn,   // still at the password prompt: it sees nothing of the device
    Writer,      // what it types reaches the device
    Watcher,     // logged in with the watcher password: it sees everything, its keys are dropped
    ReadOnly,    // the server lets no client type
};

// The role as the client list and the event log name it (UTF-8).
constexpr const char *roleName(Role role)
{
    switch (role) {
    case Role::LoggingIn:
        return "登录中";
    case Role::Writer:
        return "可写";
    case Role::Watcher:
        return "旁观";
    case Role::ReadOnly:
        return "只读";
    }
    return "";
}

} // namespace share
