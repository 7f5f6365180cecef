#pragma once

#include "runtime/text/uniString.h"

#include <vector>

// Set by the daemon command; the interactive config chooser stays quiet then.
// Written by the main thread before any other thread exists.
extern bool daemonFlag;
// The folder the daemon command was given in, with a trailing "/"; empty in
// the foreground. The daemon leaves it for "/", so the config's relative
// paths are read against it. Written before the fork, read-only after.
extern uniString::utf8 daemonStartFolder;

using argumentList = std::vector<uniString::utf8>;
// Runs the service on the argument list and answers the exit status; the
// programme-control layer supplies it.
using serviceRunner = int (*)(const argumentList& args);

// Dispatches on the first word (any case): "install", "uninstall", "daemon"
// and "run" are taken off the list and run their command; any other word
// stays (it names the config file) and the service runs in the foreground.
int serviceMain(argumentList args, serviceRunner runService);

// Refusals of this platform: a line on standard error, then -1.
int installService();
int uninstallService();

// Blocks the handled signals, then runs the service between the start and the
// stop of the signal thread.
int run_run(const argumentList& args, serviceRunner runService);

// Checks first, in the foreground, that the config file named by the first
// argument (when there is one) can be read (its path made absolute for the child); when not, an
// error line on standard error and -1. Then forks: the parent prints the
// child's pid and answers 0; the child leaves the terminal, moves to "/",
// points descriptors 0 to 2 at /dev/null and runs the service as run_run
// does. -1 when the fork fails.
int runDaemon(const argumentList& args, serviceRunner runService);
