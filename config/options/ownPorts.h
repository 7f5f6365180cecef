#pragma once
// The ports the daemon itself listens on: the options whose rules take
// ports (adminport, djport and djport + 1, djport2, flashpolicyserverport).
// Two of them on one number would make the second bind fail, so a value
// that would share a port is refused, from the admin interface and from the
// config file alike. 0 is no port (off, or chosen by the system).
// Threading: the caller holds the config object's lock.

#include "config/options/optionHandler.h"
#include "runtime/text/uniString.h"

#include <map>
#include <string>

// Why the option `name` may not take its value: the first of its ports that
// another listening option already has, as "port 8001 (djport + 1) is taken
// by djport2"; empty when it shares none. proposed holds values not yet
// stored (name to text), which count in place of the stored ones. Without
// djPortsTogether djport and djport2 are not compared with each other (the
// start-up stops on their overlap with its own error).
std::string sharedPortProblem(const std::map<uniString::utf8, optionHandler>& options,
                              const std::map<uniString::utf8, uniString::utf8>& proposed,
                              const uniString::utf8& name, bool djPortsTogether = true);
