#pragma once

#include "control/tcpclient.h"

// A line put on the control connection as it stands, past every formatter:
// the marker a test sends after the lines under test (its arrival shows that
// nothing else is on its way), or a line no formatter would form.
struct RawControlLine
{
    static void send(TcpClient &client, const QString &line) { client.sendLine(line); }
};
