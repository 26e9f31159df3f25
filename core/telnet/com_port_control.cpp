#include "core/telnet/com_port_control.h"

#include "core/telnet/codec.h"

#include <array>

namespace telnet {
namespace {

using Kind = ComPortRequest::Kind;

// A client's commands; the server's are the same plus 100.
enum ComPortCommand : std::uint8_t {
    SendSignature = 0, SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4, SetControl = 5,
    NotifyLineState = 6, NotifyModemState = 7, FlowControlSuspend = 8, FlowControlResume = 9,
    SetLineStateMask = 10, SetModemStateMask = 11, PurgeData = 12,
};
constexpr std::uint8_t kServerCommand = 100;

// SET-CONTROL's values, by number: the setting each names and the value it asks for, or kAsks.
// Flow by DCD, DTR or DSR is no port's we drive, so it is asked for as the flow in force.
constexpr int kAsks = -1;
struct ControlValue {
    ComPortSetting setting;
    int wanted;
};
constexpr std::array<ControlValue, 20> kControlValues = {{
    {ComPortSetting::Flow, kAsks}, {ComPortSetting::Flow, 1}, {ComPortSetting::Flow, 2}, {ComPortSetting::Flow, 3},
    {ComPortSetting::Break, kAsks}, {ComPortSetting::Break, 1}, {ComPortSetting::Break, 0},
    {ComPortSetting::Dtr, kAsks}, {ComPortSetting::Dtr, 1}, {ComPortSetting::Dtr, 0},
    {ComPortSetting::Rts, kAsks}, {ComPortSetting::Rts, 1}, {ComPortSetting::Rts, 0},
    {ComPortSetting::InboundFlow, kAsks}, {ComPortSetting::InboundFlow, 1}, {ComPortSetting::InboundFlow, 2},
    {ComPortSetting::InboundFlow, 3},
    {ComPortSetting::Flow, kAsks}, {ComPortSetting::InboundFlow, kAsks}, {ComPortSetting::Flow, kAsks},
}};

// The SET-CONTROL value that states `value` of a setting: the table read backwards.
std::uint8_t controlValue(ComPortSetting setting, std::uint32_t value)
{
    for (std::size_t i = 0; i < kControlValues.size(); ++i)
        if (kControlValues[i].setting == setting && kControlValues[i].wanted == int(value))
            return std::uint8_t(i);
    return 0;
}

std::uint32_t settingValue(ComPortSetting setting, const ComPortLine &line)
{
    switch (setting) {
    case ComPortSetting::Baud: return line.baud;
    case ComPortSetting::DataSize: return line.dataSize;
    case ComPortSetting::Parity: return std::uint32_t(line.parity);
    case ComPortSetting::StopSize: return std::uint32_t(line.stopSize);
    case ComPortSetting::Flow:
    case ComPortSetting::InboundFlow: return std::uint32_t(line.flow);
    case ComPortSetting::Break: return line.breakOn;
    case ComPortSetting::Dtr: return line.dtr;
    case ComPortSetting::Rts: return line.rts;
    }
    return 0;
}

// IAC SB COM-PORT-OPTION command value IAC SE. Encoded as binary, so that only 0xFF is doubled
// and a CR in a value stays a plain byte.
std::string frame(std::uint8_t command, std::string_view value)
{
    std::string wire = {char(IAC), char(SB), char(ComPortControl), char(command)};
    Codec::encodeBlock(value, true, wire);
    wire += {char(IAC), char(SE)};
    return wire;
}

std::string frame(std::uint8_t command, std::uint8_t value)
{
    const char byte = char(value);
    return frame(command, std::string_view(&byte, 1));
}

// A value of `size` bytes in network order, or -1 when the payload holds another number of bytes.
std::int64_t number(std::string_view value, std::size_t size)
{
    if (value.size() != size)
        return -1;
    std::int64_t result = 0;
    for (const char byte : value)
        result = result << 8 | std::uint8_t(byte);
    return result;
}

// Zero asks for the value; so does a value the setting cannot take, since the answer to both is
// the value in force.
ComPortRequest queryOrChange(ComPortSetting setting, std::int64_t value, std::int64_t lowest, std::int64_t highest)
{
    if (value < 0)
        return {};
    if (value < lowest || value > highest)
        return {.kind = Kind::Query, .setting = setting};
    return {.kind = Kind::Change, .setting = setting, .value = std::uint32_t(value)};
}

ComPortRequest control(std::int64_t value)
{
    if (value < 0 || value >= std::int64_t(kControlValues.size()))
        return {};
    const ControlValue &row = kControlValues[std::size_t(value)];
    if (row.wanted == kAsks)
        return {.kind = Kind::Query, .setting = row.setting};
    return {.kind = Kind::Change, .setting = row.setting, .value = std::uint32_t(row.wanted)};
}

ComPortRequest withByte(Kind kind, std::int64_t value, std::int64_t lowest, std::int64_t highest)
{
    if (value < lowest || value > highest)
        return {};
    return {.kind = kind, .value = std::uint32_t(value)};
}

} // namespace

ComPortRequest parseComPortRequest(std::string_view payload)
{
    if (payload.empty())
        return {};
    const std::string_view value = payload.substr(1);
    switch (std::uint8_t(payload[0])) {
    case SendSignature: return {.kind = Kind::Signature, .signature = std::string(value)};
    case SetBaudRate: return queryOrChange(ComPortSetting::Baud, number(value, 4), 1, UINT32_MAX);
    case SetDataSize: return queryOrChange(ComPortSetting::DataSize, number(value, 1), 5, 8);
    case SetParity: return queryOrChange(ComPortSetting::Parity, number(value, 1), 1, 5);
    case SetStopSize: return queryOrChange(ComPortSetting::StopSize, number(value, 1), 1, 3);
    case SetControl: return control(number(value, 1));
    case FlowControlSuspend: return value.empty() ? ComPortRequest{.kind = Kind::Suspend} : ComPortRequest{};
    case FlowControlResume: return value.empty() ? ComPortRequest{.kind = Kind::Resume} : ComPortRequest{};
    case SetLineStateMask: return withByte(Kind::LineStateMask, number(value, 1), 0, 255);
    case SetModemStateMask: return withByte(Kind::ModemStateMask, number(value, 1), 0, 255);
    case PurgeData: return withByte(Kind::Purge, number(value, 1), 1, 3);
    default: return {};   // the client's NOTIFY, or no command of the option's
    }
}

ComPortLine withChange(ComPortLine line, const ComPortRequest &request)
{
    if (request.kind != Kind::Change)
        return line;
    const std::uint32_t value = request.value;
    switch (request.setting) {
    case ComPortSetting::Baud: line.baud = value; break;
    case ComPortSetting::DataSize: line.dataSize = std::uint8_t(value); break;
    case ComPortSetting::Parity: line.parity = Parity(value); break;
    case ComPortSetting::StopSize: line.stopSize = StopSize(value); break;
    case ComPortSetting::Flow:
    case ComPortSetting::InboundFlow: line.flow = Flow(value); break;
    case ComPortSetting::Break: line.breakOn = value != 0; break;
    case ComPortSetting::Dtr: line.dtr = value != 0; break;
    case ComPortSetting::Rts: line.rts = value != 0; break;
    }
    return line;
}

std::string comPortReply(const ComPortRequest &request, const ComPortLine &after)
{
    switch (request.kind) {
    case Kind::Query:
    case Kind::Change: return settingStatement(request.setting, after);
    case Kind::Purge: return frame(kServerCommand + PurgeData, std::uint8_t(request.value));
    case Kind::LineStateMask: return frame(kServerCommand + SetLineStateMask, std::uint8_t(request.value));
    case Kind::ModemStateMask: return frame(kServerCommand + SetModemStateMask, std::uint8_t(request.value));
    case Kind::Signature:
        // A client's own signature is not answered with ours: two sides doing so would never stop.
        return request.signature.empty() ? frame(kServerCommand + SendSignature, kComPortSignature) : std::string();
    case Kind::Suspend:
    case Kind::Resume:
        // Not echoed: the server's SUSPEND would ask the client to stop sending in turn, even its RESUME.
    case Kind::Nothing: return {};
    }
    return {};
}

std::string settingStatement(ComPortSetting setting, const ComPortLine &line)
{
    const std::uint32_t value = settingValue(setting, line);
    switch (setting) {
    case ComPortSetting::Baud: {
        const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
        return frame(kServerCommand + SetBaudRate, std::string_view(bytes, sizeof bytes));
    }
    case ComPortSetting::DataSize: return frame(kServerCommand + SetDataSize, std::uint8_t(value));
    case ComPortSetting::Parity: return frame(kServerCommand + SetParity, std::uint8_t(value));
    case ComPortSetting::StopSize: return frame(kServerCommand + SetStopSize, std::uint8_t(value));
    case ComPortSetting::Flow:
    case ComPortSetting::InboundFlow:
    case ComPortSetting::Break:
    case ComPortSetting::Dtr:
    case ComPortSetting::Rts: return frame(kServerCommand + SetControl, controlValue(setting, value));
    }
    return {};
}

std::string lineChanges(const ComPortLine &before, const ComPortLine &after)
{
    // InboundFlow is left out: it is the same setting as Flow.
    constexpr ComPortSetting kSettings[] = {
        ComPortSetting::Baud, ComPortSetting::DataSize, ComPortSetting::Parity, ComPortSetting::StopSize,
        ComPortSetting::Flow, ComPortSetting::Break, ComPortSetting::Dtr, ComPortSetting::Rts,
    };
    std::string wire;
    for (const ComPortSetting setting : kSettings)
        if (settingValue(setting, before) != settingValue(setting, after))
            wire += settingStatement(setting, after);
    return wire;
}

ComPortRequest ComPortSession::take(std::string_view payload)
{
    ComPortRequest request = parseComPortRequest(payload);
    switch (request.kind) {
    case Kind::LineStateMask: m_lineStateMask = std::uint8_t(request.value); break;
    case Kind::ModemStateMask: m_modemStateMask = std::uint8_t(request.value); break;
    case Kind::Suspend: m_suspended = true; break;
    case Kind::Resume: m_suspended = false; break;
    default: break;
    }
    return request;
}

std::string ComPortSession::lineStateNotice(std::uint8_t state) const
{
    const std::uint8_t shown = state & m_lineStateMask;
    return shown ? frame(kServerCommand + NotifyLineState, shown) : std::string();
}

std::string ComPortSession::modemStateNotice(std::uint8_t state) const
{
    const std::uint8_t shown = state & m_modemStateMask;
    return shown ? frame(kServerCommand + NotifyModemState, shown) : std::string();
}

} // namespace telnet
