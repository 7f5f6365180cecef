#pragma once
// The options reference (docs/options.md) as Markdown, built from the option
// table itself: every option's name, type, default and description, so the
// document cannot drift from the table. tools/optionsdoc prints it.
// Threading: reentrant.

#include <string>

std::string optionsReference();
