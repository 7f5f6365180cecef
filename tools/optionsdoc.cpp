// Prints the options reference, generated from the option table, as
// Markdown: build/tools/optionsdoc > docs/options.md
#include "config/options/optionsReference.h"

#include <cstdio>
#include <string>

int main()
{
    const std::string text = optionsReference();
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
}
