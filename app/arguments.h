#pragma once

#include <QString>
#include <QStringList>

// The daemon takes no options; these two only answer and exit, anything else
// is refused, and none of them opens the board, the sound card or the network.
enum class ArgumentAction {
    Run,     // no arguments
    Version, // "--version": exit 0
    Help,    // "--help": exit 0
    Invalid, // anything else: the help on standard error, exit 2
};

// `args` without the program name.
ArgumentAction parseArguments(const QStringList &args);

QString versionText();
QString helpText();
