/*
 * Turns an option's name into the help text an operator reads about it. The texts sit in one
 * constant map that is built on the first lookup and only read afterwards, so lookups share it
 * without a lock. A lookup converts the name, searches the map and hands back either a pointer to
 * a string literal or an empty string, never null. Nothing here ties the map to the option table
 * in optionList.h: a new, renamed or re-ranged row there compiles without a matching change here,
 * so both places have to be edited together.
 */
#include "config/options/optionDescriptions.h"

#include <map>
#include <string>

namespace
{

// Wrapping the map in a function delays its construction to the first call. A lookup made while
// other files' globals are still being initialised therefore finds a finished map, which a
// namespace-scope map could not promise. The language lets one thread build a local static while
// others that arrive meanwhile wait, and if the construction throws, the next call tries again.
// The reference stays valid until static objects are destroyed at program exit, so a lookup from a
// later destructor would be too late.
const std::map<std::string, const char*>& descriptions()
{
    // Keys are the names from the second column of the option table, not the C++ member names: the
    // row with member public_ is found as "public". Numbered options have one entry under the bare
    // name, and the N in a text stands for the instance. The map keeps a single entry per key, so
    // a second line for the same name would be dropped without a compile error. Neighbouring
    // literals inside one entry are joined with nothing between them, hence the space before each
    // closing quote where a sentence runs on. Ranges, ports and defaults quoted here are plain
    // prose and follow no change made in the table.
    static const std::map<std::string, const char*> table = {
        // Files and start-up.
        {"inheritconfig", "Path of a streaming server's config file whose streams become endpoints."},
        {"include", "Reads the named config file at this line (nests up to 16 deep)."},
        {"configrewrite", "Rewrite the config file from the running settings on exit."},
        {"calendarfile", "The calendar of scheduled events, loaded at start-up and saved on request."},
        {"calendarrewrite", "Save the calendar file on exit."},
        {"playlistfile", "The main playlist: one audio file path per line (MP3, Ogg Vorbis, FLAC with 16 bits per sample, WAV with 16-bit PCM; AAC plays only from live DJs and relays, not from files)."},
        {"playlistfilename", "Name of playlist N, for the calendar and the API (with `playlistfilepath_N`)."},
        {"playlistfilepath", "Path of playlist N's file (with `playlistfilename_N`)."},
        {"playlistcommands",
         "0: the \"#!\" lines of playlist N's file are never run. The config writer writes 0 for every "
         "playlist registered through the API, so that it stays without commands after a restart."},
        {"playlists", "Folder watched for priority playlists, which play before the main one."},
        {"archive", "Folder that played priority playlists are moved to."},
        {"timemultiplier", "Runs the programme clock this many times faster than real time (for tests)."},
        {"serverintrofile", "Audio file sent to Kessabar servers as the intro file."},
        {"serverbackupfile", "Audio file sent to Kessabar servers as the backup file."},
        // Logging.
        {"log", "Write the log file."},
        {"screenlog", "Write log lines to the console (standard output and error)."},
        {"logfile",
         "The log file; five backups beside it (`name_1.log` and up). `none` turns the file off. An existing "
         "file must be a plain file of the daemon's own user: a link or another user's file is refused."},
        // Admin interface.
        {"adminport",
         "Port of the admin web server (API, command paths, VU meters); 0 lets the system choose."},
        {"adminuser", "User name of the admin web server's Basic authentication."},
        {"adminpassword",
         "Password of the admin web server. Empty: the server answers 127.0.0.1 only. The default comes from "
         "the installation defaults file and is written into the config file only once set there or at run "
         "time."},
        {"flashpolicyserverport", "Port of the Flash policy server; 0 turns it off."},
        {"flashpolicyfile", "The policy file the Flash policy server and \"/crossdomain.xml\" serve."},
        {"vuimagedirectory", "Folder of the VU meter images."},
        {"vuimagesuffix", "File-name suffix of the VU meter images."},
        {"vuimagemimetype", "Content type the VU meter images are served with."},
        // Replay gain.
        {"applyreplaygain", "Apply the track gain found in a file's tags while it plays."},
        {"defaultreplaygain", "Gain in dB for files whose tags hold none (with `applyreplaygain`)."},
        {"enhancereplaygain",
         "Extra gain in dB added to the track gain of files whose tags carry one (while `applyreplaygain` is "
         "on); untagged files get `defaultreplaygain` only."},
        {"djreplaygain", "Gain in dB applied to live DJ streams."},
        {"capturereplaygain", "Gain in dB applied to the sound-card capture."},
        {"calculatereplaygain", "Analyse playlist files ahead of playback and store their track gain."},
        {"replaygainrunahead", "Files analysed before playback starts."},
        {"replaygaintmpdir", "Folder for the temporary files of the intro/backup file converter (the gain "
                             "calculator does not use "
                             "it)."},
        {"replaygaindontwrite", "Analyse the gain but do not write it into the files' tags."},
        // Live DJs.
        {"djport",
         "Calyxtone 1 DJ port: DJs connect to this port + 1, title updates come to this port; 0 turns both "
         "off."},
        {"djport2", "Kessabar DJ port; 0 turns it off. Must not overlap `djport` and `djport`+1."},
        {"djbroadcasts", "Folder of DJ recordings."},
        {"djcapture", "Record DJs that a calendar event asks to record."},
        {"djfilepattern", "File-name pattern (strftime) of DJ recordings."},
        {"djcipher",
         "Cipher key of the Kessabar DJ protocol. The default comes from the installation defaults file "
         "(`cipherkey`)."},
        {"djlogin", "Login name of DJ account N."},
        {"djpassword",
         "Password of DJ account N; without one the account uses the installation defaults file's "
         "`djpassword`."},
        {"djpriority", "Priority of DJ account N: a DJ of higher priority takes over from one of lower."},
        {"autodumpsourcetime", "Seconds a DJ connection may stay idle before it is dropped."},
        // Capture.
        {"capture", "Play the sound card's input instead of the playlist."},
        {"capturedevice", "The sound-card device to capture from."},
        {"captureinput", "The mixer input to capture."},
        {"capturesamplerate", "Capture sample rate in Hz."},
        {"capturechannels", "Capture channel count (1 or 2)."},
        // Programme.
        {"xfade", "Crossfade length in seconds between tracks and sources; 0 turns it off."},
        {"xfadethreshold", "Tracks shorter than this many seconds are not crossfaded."},
        {"shuffle", "Play the playlist in random order (SIGUSR2 and \"/toggleshuffle\" turn it over)."},
        {"usemetadata", "Take titles from the files' tags (1) or from their file names through "
                        "`metadatapattern` (0); titles "
                        "are sent either way."},
        {"metadatapattern",
         "How titles are taken from file names when tags give none (`%N` name, `%R` artist)."},
        {"displaymetadatapattern", "How the title sent to listeners is built from the metadata."},
        {"nextlookahead", "How many coming tracks are listed in the titles' look-ahead."},
        // Station details.
        {"streamtitle", "Station name sent to the streaming servers."},
        {"streamurl", "Station web address sent to the streaming servers."},
        {"genre", "Station genre sent to the streaming servers."},
        {"public", "Ask the streaming servers to list the station in their directories (1) or not (0)."},
        {"aim", "AIM contact sent by the Calyxtone 1 source client."},
        {"irc", "IRC contact sent by the Calyxtone 1 source client."},
        {"icq", "ICQ contact sent by the Calyxtone 1 source client."},
        {"kbarmetadatafudgefactor", "Seconds added to the delay of Kessabar title updates."},
        {"calyxtonemetadatafudgefactor", "Seconds added to the delay of Calyxtone 1 title updates."},
        // Endpoints.
        {"endpointname", "Name of endpoint N (the API's handle for it); `endpointN` when not given."},
        {"outprotocol",
         "Protocol of endpoint N: 1 Calyxtone 1 (ICY source, port `serverport`+1, as icecast2's "
         "ICY-compatible listen socket takes it), 2 Kessabar 2.0, 3 Kessabar 2.1. Sets how many endpoints "
         "there are."},
        {"serverip", "Address of endpoint N's streaming server."},
        {"serverport", "Port of endpoint N's streaming server (a Calyxtone 1 source connects to this + 1)."},
        {"password",
         "Source password of endpoint N's server; the default comes from the installation defaults file "
         "(`cipherkey`)."},
        {"encoder", "Encoder of endpoint N: `mp3` (LAME) or `aac`/`aacp` (AAC, HE-AAC)."},
        {"bitrate", "Bitrate of endpoint N in bits per second (constant bitrate)."},
        {"samplerate", "Sample rate of endpoint N in Hz."},
        {"channels", "Channels of endpoint N (1 or 2)."},
        {"mp3quality",
         "LAME's algorithm quality for MP3 endpoint N: 0 is LAME's recommended default (quality 3 with LAME "
         "3.100); 1 (slowest, most careful search) to 9 (fastest). The bitrate stays constant either way."},
        {"mp3mode", "Channel mode of MP3 endpoint N: 0 LAME's choice, 1 stereo, 2 joint stereo, 3 mono."},
        {"kbarstreamid", "Kessabar stream id of endpoint N."},
        {"kbaruserid", "Kessabar user id of endpoint N."},
        {"kbarauth", "Kessabar authentication key of endpoint N."},
        {"kbarradiometadata", "Send the Kessabar radio metadata of endpoint N (1) or not (0)."},
        {"kbarnewmetadata", "Send the Kessabar XML metadata of endpoint N (1) or not (0)."},
        // Debug switches.
        {"flashpolicyserverdebug", "Debug lines of the Flash policy server."},
        {"capturedebug", "Debug lines of the sound-card capture."},
        {"shuffledebug", "Debug lines of the shuffle."},
        {"calyxtonedebug", "Debug lines of the Calyxtone 1 source client."},
        {"kbardebug", "Debug lines of the Kessabar broadcaster."},
        {"gaindebug", "Debug lines of the gain stages."},
        {"playlistdebug", "Debug lines of the playlist manager."},
        {"mp3encdebug", "Debug lines of the MP3 encoder."},
        {"mp3decdebug", "Debug lines of the MP3 decoder."},
        {"resamplerdebug", "Debug lines of the resampler."},
        {"rgcalcdebug", "Debug lines of the replay-gain calculator."},
        {"calendardebug", "Debug lines of the calendar."},
        {"apidebug", "Debug lines of the admin API."},
        {"djdebug", "Debug lines of the DJ receivers."},
        {"fileconverterdebug", "Debug lines of the special-file converter."},
        {"sourcerelaydebug", "Debug lines of the source relay."},
        {"sourceandendpointmanagerdebug", "Debug lines of the source-and-endpoint manager."},
    };
    // Returned by reference, which the lookup depends on: it calls this function twice and
    // compares an iterator from one call with end() from the other. With a copy returned each
    // time, the two would belong to different maps and the comparison would have no meaning.
    return table;
}

} // namespace

// The match is exact, with case and every character counting. "djlogin" finds its text, while
// "djlogin_2" or "DJLogin" gives the empty string, so a caller holding the name of a numbered
// config line must strip the instance first. The inherited settings portbase, kbarcipherkey,
// srcip, yp2, streamid and streampassword have no entry and also give the empty string. The
// inherited "password" shares its name with the endpoint option and gets that option's text. The
// caller must not free the result, which points to a literal and stays valid for the whole run.
const char* optionDescription(const uniString::utf8& name)
{
    // find() leaves the map unchanged for an unknown name; operator[] would not compile on the
    // const map, and on a mutable one it would insert a null pointer. The temporary std::string
    // lives until the end of this statement, which is enough because the iterator refers to the
    // map's own entry and not to the key searched for.
    const auto found = descriptions().find(name.toStdString());
    // The test for end() must come before the entry is read, since end() refers to no entry. The
    // literal "" stands in for a missing text, so callers can print or measure the result without
    // a null check, but they can tell a missing text only by its being empty.
    return found == descriptions().end() ? "" : found->second;
}
