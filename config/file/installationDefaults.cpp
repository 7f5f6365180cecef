/*
 * Sets the defaults of the password and cipher options from a file kept apart from the config
 * file. loadInstallationDefaults looks beside the config file first and then at the system path,
 * readInstallationDefaults collects up to three keys, and setSecretDefaults spreads them over five
 * options.
 */
#include "config/access/config.h"

#include "config/file/configLineReader.h"
#include "runtime/text/stringUtil.h"

namespace
{

// "/etc/radio/main.conf" gives "/etc/radio/" and "main.conf" gives "./"; the slash stays so that a
// file name can be appended directly.
uniString::utf8 folderOf(const uniString::utf8& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == uniString::utf8::npos ? uniString::utf8("./") : path.substr(0, slash + 1);
}

} // namespace

void config::loadInstallationDefaults(const uniString::utf8& configPath)
{
    // The first file that opens counts alone: keys it lacks are not looked up in the second.
    if (readInstallationDefaults(folderOf(configPath) + defaultsFileName) ||
        readInstallationDefaults(systemDefaultsFile))
    {
        return;
    }
    // Also wipes the defaults that an earlier load may have set.
    setSecretDefaults({}, {}, {});
    m_loadMessages.push_back(
        uniString::utf8("[CONFIG] No installation defaults file (") + defaultsFileName +
        " beside the config file, or " + systemDefaultsFile +
        "): adminpassword, djpassword, djcipher and the endpoint passwords default to empty");
}

bool config::readInstallationDefaults(const uniString::utf8& path)
{
    uniString::utf8 adminPassword;
    uniString::utf8 djPassword;
    uniString::utf8 cipherKey;
    const std::map<uniString::utf8, uniString::utf8*> keys = {
        {"adminpassword", &adminPassword}, {"djpassword", &djPassword}, {"cipherkey", &cipherKey}};
    const bool opened = readConfigLines(
        path,
        [&](const configLine& line, long lineNumber)
        {
            if (line.what == configLine::kind::ignored)
            {
                return;
            }
            const auto key = keys.find(line.name);
            if (line.what != configLine::kind::entry || line.instance != 1 || key == keys.end())
            {
                // Names the line but quotes none of its text, so a mistyped password line does not
                // end up in the messages.
                m_loadMessages.push_back("[CONFIG] Invalid item on line " + tos(lineNumber) + " of `" + path +
                                         "'");
                return;
            }
            *key->second = line.value;
        });
    if (!opened)
    {
        return false;
    }
    // A key the file does not give is still empty here and makes the default empty; of a repeated
    // key the last line counts.
    setSecretDefaults(adminPassword, djPassword, cipherKey);
    return true;
}

void config::setSecretDefaults(const uniString::utf8& adminPassword, const uniString::utf8& djPassword,
                               const uniString::utf8& cipherKey)
{
    // One lock spans all five changes, so a reader holding m_valueLock cannot see old and new
    // defaults mixed.
    std::unique_lock<std::shared_mutex> guard(m_valueLock);
    m_adminpassword.setDefaultFromText(adminPassword);
    m_djpassword.setDefaultFromText(djPassword);
    // One cipher key: the DJ protocol's, the endpoints' password and the
    // inherited server key must agree.
    m_djcipher.setDefaultFromText(cipherKey);
    m_password.setDefaultFromText(cipherKey);
    m_inherited_kbarcipherkey.setDefaultFromText(cipherKey);
}
