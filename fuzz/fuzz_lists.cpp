// The list and record parsers, each fed the same line split at "|".
#include "control/lists.h"
#include "fuzz/fuzzsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QStringList fields = line.split(QLatin1Char('|'));

    parseRoomList(fields);
    parseRoomUsers(fields);
    parseOnlineUsers(fields);
    parseRecordArray(fields);
    parseAudioQuality(fields);
    parseRecord(fields.value(1));
    // The two keywords whose payload is the rest of the line.
    const int bar = line.indexOf(QLatin1Char('|'));
    if (bar >= 0)
        parseRecord(line.mid(bar + 1));
    return 0;
}
