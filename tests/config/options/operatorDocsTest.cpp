// What the operator guide hands out must stay true: docs/options.md is the
// one generated from the option table, and the example config loads as it
// stands.
#include "config/access/config.h"
#include "config/options/optionDescriptions.h"
#include "config/options/optionsReference.h"
#include "tests/config/configTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

std::string committedReference()
{
    // Binary mode keeps line endings as they are, so the comparison is byte for byte. A file that
    // cannot be opened gives an empty string, which fails the comparison instead of throwing.
    std::ifstream in(std::string(MIROLANE_SOURCE_DIR) + "/docs/options.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OptionsReference, TheCommittedFileIsTheGeneratedOne)
{
    // Comparing inside EXPECT_TRUE keeps both whole documents out of the failure output and leaves
    // just the hint.
    EXPECT_TRUE(committedReference() == optionsReference())
        << "docs/options.md is out of date with the option table: regenerate it with\n"
           "    cmake --build build --target optionsdoc && build/tools/optionsdoc > docs/options.md";
}

TEST(OptionsReference, EveryOptionIsDescribedAndListed)
{
    const config table;
    const std::string reference = optionsReference();
    // Walks the live option table, so a newly added option fails here until it has both a
    // description and a row in the reference.
    for (const auto& [name, handler] : table.options())
    {
        SCOPED_TRACE(name.toStdString());
        EXPECT_STRNE(optionDescription(name), "") << "add a description to config/options/optionDescriptions.cpp";
        // Numbered options are listed with _N, as in serverport_N. The closing backtick matters:
        // without it, a search for djport would also match the row of djport2.
        const std::string listed = "| `" + name.toStdString() + (handler.storage->isMulti() ? "_N`" : "`");
        EXPECT_NE(reference.find(listed), std::string::npos);
    }
}

TEST(OperatorDocs, TheExampleStationConfigLoadsWithoutAComplaint)
{
    configTest::configFiles files;
    const std::string example = std::string(MIROLANE_SOURCE_DIR) + "/examples/station.conf";
    // Loads the real file in place instead of a copy, so the defaults file next to it is picked up
    // as well.
    ASSERT_TRUE(files.cfg.loadConfigFile(example));
    EXPECT_EQ(configTest::asStrings(files.cfg.loadMessages()), std::vector<std::string>{})
        << "examples/mirolane-defaults.conf sits beside it";
    std::vector<endpointRecord> endpoints;
    files.cfg.getEndpoints(endpoints);
    // Has to stop the test on a wrong size, because the next lines index the first element.
    ASSERT_EQ(endpoints.size(), 1u);
    EXPECT_EQ(endpoints[0].encoding.encoder, "mp3");
    EXPECT_EQ(endpoints[0].connection.outprotocol, outProtocol::calyxtone1);
    // The defaults are 0 for adminport and empty for playlistfile, so these two pass only if the
    // example sets them.
    EXPECT_NE(files.cfg.adminport(), 0);
    EXPECT_FALSE(files.cfg.playlistfile().empty());
}

} // namespace
