#pragma once

#include <QString>
#include <QStringList>

// The device name comes from a file that the web UI writes, and ALSA names
// can open files, run programs or carry whole inline definitions. Only names
// that select a sound device pass: "default", a top-level PCM id that the
// system's ALSA configuration defines (bare, without arguments), and the
// card-addressing families default, hw, plughw, sysdefault, front, dmix and
// dsnoop with card, device and subdevice arguments ("hw:1,0",
// "plughw:CARD=x,DEV=0", "default:CARD=Device").
bool isSelectableDeviceName(const QString &name, const QStringList &definedNames);
