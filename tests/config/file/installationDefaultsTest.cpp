/*
 * Checks how mirolane-defaults.conf, found beside the config file, supplies the defaults of the
 * secret options. Its values replace the built-in empty defaults during a load, so the config file
 * can still override them, and a later load without the file takes them away again.
 */
#include "tests/config/configTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using configTest::configFiles;

// One cipherkey line feeds three defaults: djcipher, the endpoint passwords and the inherited
// kbarcipherkey.
TEST(InstallationDefaults, SecretDefaultsComeFromTheFileBesideTheConfig)
{
    configFiles files;
    files.write("mirolane-defaults.conf", "# installation\nadminpassword=a1\ndjpassword=d1\ncipherkey=k1\n");
    EXPECT_EQ(files.load("outprotocol_1=1\ndjlogin_1=x\n"), std::vector<std::string>{});
    EXPECT_EQ(files.cfg.adminpassword(), "a1");
    EXPECT_EQ(files.cfg.djpassword(1), "d1");
    EXPECT_EQ(files.cfg.djcipher(), "k1");
    EXPECT_EQ(files.cfg.password(1), "k1");
    EXPECT_EQ(files.cfg.inherited_kbarcipherkey(), "k1");
    // Shows that the value became the option's default and was not merely stored as its current
    // value.
    EXPECT_EQ(files.cfg.options().at("adminpassword").storage->defaultToString(), "a1");
}

TEST(InstallationDefaults, TheConfigFileStillOverridesThem)
{
    configFiles files;
    files.load("adminpassword=mine\ndjcipher=ownkey\n");
    EXPECT_EQ(files.cfg.adminpassword(), "mine");
    EXPECT_EQ(files.cfg.djcipher(), "ownkey");
    // Setting djcipher changes that option alone. The endpoint password still takes the fixture's
    // installation key.
    EXPECT_EQ(files.cfg.password(1), "testkey");
}

TEST(InstallationDefaults, MissingValuesAndAMissingFileDefaultToEmpty)
{
    configFiles files;
    files.write("mirolane-defaults.conf", "cipherkey=k2\nunknown=1\n");
    const std::string defaults = files.dir.file("mirolane-defaults.conf");
    EXPECT_EQ(files.load(""),
              std::vector<std::string>{"[CONFIG] Invalid item on line 2 of `" + defaults + "'"});
    EXPECT_EQ(files.cfg.adminpassword(), "");
    EXPECT_EQ(files.cfg.djcipher(), "k2");

    std::filesystem::remove(defaults);
    files.cfg.clearAll();
    const auto messages = files.load("");
    // Without the local file the load falls back to the system-wide one, so the expected message
    // appears only on a machine that has neither. The checks above have run by then.
    if (std::filesystem::exists(config::systemDefaultsFile))
    {
        GTEST_SKIP() << "this machine has an installation defaults file";
    }
    EXPECT_EQ(messages,
              std::vector<std::string>{
                  "[CONFIG] No installation defaults file (mirolane-defaults.conf beside the config file, "
                  "or /etc/mirolane/mirolane-defaults.conf): adminpassword, djpassword, djcipher and the "
                  "endpoint passwords default to empty"});
    EXPECT_EQ(files.cfg.djcipher(), "") << "the earlier file's key is gone";
}

} // namespace
