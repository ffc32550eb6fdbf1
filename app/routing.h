#pragma once

#include <QByteArray>
#include <QString>

// Radio traffic through the gateway: squelch-driven transmission, encoded
// frames to UDP, room voice to the engine, time-out and room key.

// Transmission starts or ends: the status flag, and the engine encodes the
// uplink only while it is set (an idle gateway spends nothing on it).
// `how` tells the over's end to the figures and the event stream.
void setTransmitting(bool on, const char *how = "squelch");

void onCosChanged(bool active);
void onEncodedFrame(const QByteArray &data);
// The engine withheld a frame it could not seal.
void onVoiceWithheld();
void onUdpAudio(uint userId, const QByteArray &data);
void onUdpReady();
void onUdpFailed();
// The interface board's port opened or closed; its first "ARDUINO:READY".
void onBoardPortChanged(bool open);
void onBoardReadyChanged(bool ready);
void onDownlinkTimeout();
// The over of the downlink time-out ended: its talker may key again.
void onOverEnded();
void onRoomKey(const QString &key);
