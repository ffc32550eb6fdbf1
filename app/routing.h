#pragma once

#include <QByteArray>
#include <QString>

struct SquelchSetting;

#include <functional>

// Radio traffic through the gateway: squelch-driven transmission, encoded
// frames to UDP, room voice to the engine, time-out and room key.

// Transmission starts or ends: the status flag, and the engine encodes the
// uplink only while it is set (an idle gateway spends nothing on it).
// `how` tells the over's end to the figures and the event stream.
void setTransmitting(bool on, const char *how = "squelch");

void onCosChanged(bool active);
// The squelch keys as the configuration or an operator command set them,
// taken at once: the gate's deadlines are armed anew.
void applySquelchSetting(const SquelchSetting &setting);
// The squelch gate back to its first state (tests only).
void resetSquelchGate();
// A deadline of the squelch gate (time-out, minimum opening, hang, penalty)
// is due, or its timing changed; its timer calls this, tests may as well.
void onSquelchDeadline();
// Monotonic milliseconds of the squelch gate; tests drive their own.
void setSquelchClock(std::function<qint64()> clock);
void onEncodedFrame(const QByteArray &data);
// The engine withheld a frame it could not seal.
void onVoiceWithheld();
void onUdpAudio(uint userId, const QByteArray &data);
void onUdpReady();
void onUdpFailed();
// The interface board's port opened or closed; its first "ARDUINO:READY".
void onBoardPortChanged(bool open);
void onBoardReadyChanged(bool ready);
// The board released PTT by itself or refused to key it.
void onPttReleasedByBoard();
void onDownlinkTimeout();
// The over of the downlink time-out ended: its talker may key again.
void onOverEnded();
void onRoomKey(const QString &key);
