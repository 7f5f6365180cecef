#pragma once
// Runs the command of a "#!" playlist line through /bin/sh and collects what
// it prints on its standard output. The command line is the operator's own
// text from the playlist file; callers append only numbers to it.
// Threading: reentrant; each call owns its child process.

#include "runtime/text/uniString.h"

#include <chrono>
#include <cstddef>

// The text is at least two bytes long and begins "#!".
bool isRemoteAppLine(const uniString::utf8& text);

struct remoteAppLimits
{
    // A command still running after this is killed with its process group.
    std::chrono::milliseconds timeLimit{30000};
    // A command that prints more than this is killed.
    std::size_t maxOutput = 1024 * 1024;
};

// The command's standard output. Throws std::runtime_error when the shell
// cannot be started, reading fails, the command ends with a non-zero status
// or by a signal, goes past a limit, or the process is shutting down.
uniString::utf8 runRemoteApp(const uniString::utf8& command);
uniString::utf8 runRemoteApp(const uniString::utf8& command, const remoteAppLimits& limits);
