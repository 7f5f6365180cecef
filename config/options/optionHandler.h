#pragma once
// One row of the option table as the parsers, the writer and the access by
// name see it. Threading: immutable after the config object is built.

#include "config/options/optionRules.h"
#include "config/options/optionStorage.h"

struct optionHandler
{
    optionStorage* storage = nullptr;
    // Posts the option's change code(s) after an immediate run-time change.
    void (*changeNotifier)() = nullptr;
    bool deferred = true;
    // 0 standard, 1 per endpoint or inherited, 2 per instance.
    int group = 2;
    // What a run-time change by name may bring, from the row's type.
    optionRules rules;
};
