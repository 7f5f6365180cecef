/*
 * Builds an endpoint record from request parameters in two separate steps. Merging starts from a
 * base record and replaces the fields whose parameters are present, checking each new value
 * against the rules of its config option. Validation then looks at the finished record, including
 * the fields taken over from the base, which merging does not check. Both report a bad value by
 * throwing, so a record is fit to be stored only after both have returned.
 */
#include "admin/api/endpointUpdate.h"

#include "broadcast/encoders/encoderFactory.h"
#include "config/access/config.h"
#include "config/file/configLine.h"
#include "config/options/optionRules.h"
#include "config/options/optionText.h"
#include "runtime/text/stringUtil.h"
#include "runtime/text/utf8Check.h"

#include <map>
#include <stdexcept>
#include <string>

namespace
{

// Takes the option's default as text and parses it to T, so that a new endpoint starts from the
// same default the configuration has for that option.
template <typename T> T optionDefault(const char* name)
{
    return optionFromText<T>(gConfig.options().at(name).storage->defaultToString());
}

// The endpoint option each text parameter is written back as.
std::string optionOfParameter(const std::string& parameter)
{
    // A parameter without an entry stands for the option of the same name; auth, for example,
    // becomes kbarauth.
    static const std::map<std::string, std::string> options = {
        {"name", "endpointname"}, {"encoder", "encoder"},   {"ip", "serverip"},
        {"password", "password"}, {"userid", "kbaruserid"}, {"auth", "kbarauth"},
    };
    const auto found = options.find(parameter);
    return found == options.end() ? parameter : found->second;
}

// A text that would not come back from the config file as it went in is
// refused: a line break or NUL byte would cut the line (and a restart would
// log in with another password), bytes that are not UTF-8 would break every
// reply that shows the endpoint.
void checkText(const std::string& parameter, const uniString::utf8& value)
{
    const auto refuse = [&parameter](const char* why)
    { throw std::runtime_error("The value for endpoint field " + parameter + " is refused: " + why); };
    if (!isWellFormedUTF8(value))
    {
        refuse("it is not valid UTF-8");
    }
    // Searched with an explicit count, because NUL is itself one of the bytes looked for and would
    // otherwise end the list.
    static const unsigned char lineBreaks[] = {'\r', '\n', '\0'};
    if (value.find_first_of(lineBreaks, 0, sizeof lineBreaks) != uniString::utf8::npos)
    {
        refuse("it holds a line break or NUL byte");
    }
    // Measured with the highest instance number as the suffix, which gives the longest key, so
    // that the text fits whichever instance the endpoint is stored under.
    if (!fitsOnConfigLine(optionOfParameter(parameter) + "_" + tos(config::maxInstance), value))
    {
        refuse("it is longer than a config line");
    }
}

// An absent parameter keeps the fallback, unchecked. A present one is not treated as absent when
// it is empty, so an empty password parameter clears the stored password.
uniString::utf8 textOr(const apiParameters& parameters, const char* name, const uniString::utf8& fallback)
{
    const auto found = parameters.find(name);
    if (found == parameters.end())
    {
        return fallback;
    }
    checkText(name, found->second);
    return found->second;
}

// A number field takes what its option takes in the config file, so that no
// text is read as a number it does not spell (1e5 as 1, %ff as 0) and no
// number is clamped or wrapped.
int numberOr(const apiParameters& parameters, const char* field, const optionRules& rules, int fallback)
{
    const auto found = parameters.find(field);
    if (found == parameters.end())
    {
        return fallback;
    }
    // The whole text has to pass the rules before leadingInt reads it, since that takes just the
    // number at the front.
    const std::string problem = valueProblem(rules, found->second);
    if (!problem.empty())
    {
        throw std::runtime_error(std::string("The value for endpoint field ") + field + " is refused: " + problem);
    }
    return leadingInt(found->second);
}

// Field and option are passed separately because they can differ: quality is checked by the rules
// of mp3quality, while an error names quality, the word the request used.
int numberOr(const apiParameters& parameters, const char* field, const char* option, int fallback)
{
    return numberOr(parameters, field, gConfig.options().at(option).rules, fallback);
}

[[noreturn]] void badPort(int port)
{
    throw std::runtime_error("Endpoint port must lie between 1 and 65535, not " + tos(port));
}

void requirePositive(int value, const char* what)
{
    if (value <= 0)
    {
        throw std::runtime_error(std::string("Endpoint ") + what + " must be a positive number, not " +
                                 tos(value));
    }
}

} // namespace

endpointRecord defaultEndpointRecord()
{
    endpointRecord r;
    r.encoding.encoder = optionDefault<optText>("encoder");
    r.encoding.bitrate = optionDefault<int>("bitrate");
    r.encoding.samplerate = optionDefault<int>("samplerate");
    r.encoding.channels = optionDefault<int>("channels");
    r.encoding.mp3quality = optionDefault<int>("mp3quality");
    r.encoding.mp3mode = optionDefault<int>("mp3mode");
    r.connection.outprotocol = optionDefault<outProtocol>("outprotocol");
    r.connection.serverip = optionDefault<optText>("serverip");
    r.connection.serverport = optionDefault<std::uint16_t>("serverport");
    r.connection.password = optionDefault<optText>("password");
    r.connection.kbarstreamid = optionDefault<int>("kbarstreamid");
    r.connection.kbaruserid = optionDefault<optText>("kbaruserid");
    r.connection.kbarauth = optionDefault<optText>("kbarauth");
    r.connection.kbarradiometadata = optionDefault<int>("kbarradiometadata") != 0;
    r.connection.kbarnewmetadata = optionDefault<int>("kbarnewmetadata") != 0;
    return r;
}

endpointRecord mergeEndpointParameters(const apiParameters& parameters, const endpointRecord& base)
{
    // Works on a copy, so a parameter refused halfway through leaves the base record as it was.
    endpointRecord r = base;
    auto& e = r.encoding;
    auto& c = r.connection;
    r.name = textOr(parameters, "name", base.name);
    e.encoder = textOr(parameters, "encoder", e.encoder);
    e.bitrate = numberOr(parameters, "bitrate", "bitrate", e.bitrate);
    e.samplerate = numberOr(parameters, "samplerate", "samplerate", e.samplerate);
    e.channels = numberOr(parameters, "channels", "channels", e.channels);
    e.mp3quality = numberOr(parameters, "quality", "mp3quality", e.mp3quality);
    e.mp3mode = numberOr(parameters, "mode", "mp3mode", e.mp3mode);
    c.outprotocol =
        outProtocol{numberOr(parameters, "protocol", "outprotocol", static_cast<int>(c.outprotocol))};
    c.serverip = textOr(parameters, "ip", c.serverip);
    // A streaming server is never on port 0.
    optionRules portRules = gConfig.options().at("serverport").rules;
    // Raised on a local copy of the rules, so the option itself keeps its own range. A request
    // with port 0 is refused here; a 0 already in the base passes through and is left to
    // validateEndpoint.
    portRules.minimum = 1;
    c.serverport = static_cast<std::uint16_t>(numberOr(parameters, "port", portRules, c.serverport));
    c.password = textOr(parameters, "password", c.password);
    c.kbarstreamid = numberOr(parameters, "streamid", "kbarstreamid", c.kbarstreamid);
    c.kbaruserid = textOr(parameters, "userid", c.kbaruserid);
    c.kbarauth = textOr(parameters, "auth", c.kbarauth);
    // The flag travels as 1 or 0 so that it can share the number check, and is turned back into a
    // bool by the comparison.
    c.kbarradiometadata =
        numberOr(parameters, "radiometadata", "kbarradiometadata", c.kbarradiometadata ? 1 : 0) != 0;
    c.kbarnewmetadata = numberOr(parameters, "newmetadata", "kbarnewmetadata", c.kbarnewmetadata ? 1 : 0) != 0;
    return r;
}

void validateEndpoint(const endpointRecord& record)
{
    // An empty name parameter replaces the base name in the merge, so this is where it is stopped.
    if (record.name.empty())
    {
        throw std::runtime_error("Endpoint name is missing");
    }
    if (!knownEncoderType(record.encoding.encoder))
    {
        throw std::runtime_error("Unknown encoder " + record.encoding.encoder.toStdString());
    }
    const int protocol = static_cast<int>(record.connection.outprotocol);
    if (protocol < 1 || protocol > 3)
    {
        throw std::runtime_error("Endpoint protocol must be 1, 2 or 3, not " + tos(protocol));
    }
    requirePositive(record.encoding.bitrate, "bitrate");
    requirePositive(record.encoding.samplerate, "samplerate");
    requirePositive(record.encoding.channels, "channels");
    // The port is assigned from 16-bit values, so 0 is the one number outside the range that can
    // still turn up.
    if (record.connection.serverport == 0)
    {
        badPort(0);
    }
}
