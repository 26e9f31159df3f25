#pragma once
// The serial port's line in the terms of the telnet COM-PORT-OPTION, both ways: what clients
// are told it is, and what they ask it to be.
#include "core/telnet/com_port_control.h"

#include <QString>

class ComPort;

// The line as the port has it now.
telnet::ComPortLine lineOf(ComPort &port);
// Asks the port for each setting of `wanted` that differs from what it has; what the port
// refuses stays as it was (lineOf() then tells).
void applyLine(ComPort &port, const telnet::ComPortLine &wanted);
// The line as the event log names it, e.g. "115200,8,N,1".
QString lineText(const telnet::ComPortLine &line);
