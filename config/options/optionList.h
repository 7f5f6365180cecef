/*
 * Holds the option rows as five macros that take another macro X and apply it to every row, so one
 * list can produce members, getters and registrations that agree. The type column decides two
 * things through optionRules.h: optionStored picks the stored type and rulesFor the accepted
 * values. For djport, optDjPort gives an int from 0 to 65534 that claims two ports. This header
 * includes nothing, so those types must be visible where a list is expanded. Keep // comments out
 * of the lists: a backslash joins lines before comments are removed, so the remaining rows would
 * vanish.
 */
#pragma once
// The option table, one row per option, expanded by config.h into storage
// members, typed getters and registration.
//
// X(member, name, type, default, group, deferred, notifier)
//   member    C++ name of the getter (public_ for the keyword)
//   name      the option's name in the config file and in access by name
//   type      optText, bool, int, double, std::uint16_t, std::uint32_t, outProtocol,
//             or a marker type of optionRules.h: optPath (a text naming a file
//             or folder, changed only in the config file), optPort and
//             optDjPort (a port the daemon listens on), optFlag (an int 1 or
//             0), optCount, optPositive and the other optRange forms (an int
//             within a range)
//   group     0 standard, 1 per endpoint or inherited, 2 per instance
//   deferred  true: a run-time change waits for a rewrite and a restart
//   notifier  the config member that posts the change code(s)
//
// Secret defaults are empty here: they come from the installation defaults
// file (see installationDefaults.cpp).

// clang-format off

// Standard options, single value.
#define MIROLANE_STANDARD_OPTIONS(X) \
    X(inheritconfig, "inheritconfig", optPath, "", 0, false, noChangeNotifier) \
    X(include, "include", optPath, "", 0, false, noChangeNotifier) \
    X(serverintrofile, "serverintrofile", optPath, "", 0, false, notifyServerIntroFileChanged) \
    X(serverbackupfile, "serverbackupfile", optPath, "", 0, false, notifyServerBackupFileChanged) \
    X(configrewrite, "configrewrite", bool, false, 0, false, noChangeNotifier) \
    X(calendarfile, "calendarfile", optPath, "calendar.xml", 0, false, noChangeNotifier) \
    X(calendarrewrite, "calendarrewrite", bool, true, 0, false, noChangeNotifier) \
    X(vuimagedirectory, "vuimagedirectory", optPath, "vuimages/", 0, false, notifyVuImagesChanged) \
    X(vuimagesuffix, "vuimagesuffix", optPath, "png", 0, false, notifyVuImagesChanged) \
    X(vuimagemimetype, "vuimagemimetype", optText, "image/png", 0, false, notifyVuImagesChanged) \
    X(adminport, "adminport", optPort, 0, 0, false, notifyAdminPortChanged) \
    X(adminpassword, "adminpassword", optText, "", 0, false, noChangeNotifier) \
    X(adminuser, "adminuser", optText, "admin", 0, false, noChangeNotifier) \
    X(applyreplaygain, "applyreplaygain", bool, false, 0, false, noChangeNotifier) \
    X(defaultreplaygain, "defaultreplaygain", double, 0, 0, false, noChangeNotifier) \
    X(djreplaygain, "djreplaygain", double, 0, 0, false, notifyDjReplayGainChanged) \
    X(capturereplaygain, "capturereplaygain", double, 0, 0, false, notifyCaptureReplayGainChanged) \
    X(calculatereplaygain, "calculatereplaygain", bool, false, 0, true, noChangeNotifier) \
    X(replaygainrunahead, "replaygainrunahead", optCount, 2, 0, true, noChangeNotifier) \
    X(replaygaintmpdir, "replaygaintmpdir", optPath, "/tmp/", 0, true, noChangeNotifier) \
    X(replaygaindontwrite, "replaygaindontwrite", bool, false, 0, true, noChangeNotifier) \
    X(enhancereplaygain, "enhancereplaygain", double, 6, 0, false, noChangeNotifier) \
    X(kbarmetadatafudgefactor, "kbarmetadatafudgefactor", double, 0, 0, false, noChangeNotifier) \
    X(calyxtonemetadatafudgefactor, "calyxtonemetadatafudgefactor", double, 0, 0, false, noChangeNotifier) \
    X(djport, "djport", optDjPort, 0, 0, false, notifyDjPortChanged) \
    X(djport2, "djport2", optPort, 0, 0, false, notifyDjPortChanged) \
    X(djbroadcasts, "djbroadcasts", optPath, "recorded/", 0, false, noChangeNotifier) \
    X(djcapture, "djcapture", bool, true, 0, false, noChangeNotifier) \
    X(djfilepattern, "djfilepattern", optPath, "_%Y_%m_%d_%H_%M_%S.", 0, false, noChangeNotifier) \
    X(djcipher, "djcipher", optText, "", 0, false, noChangeNotifier) \
    X(flashpolicyserverport, "flashpolicyserverport", optPort, 0, 0, false, notifyFlashPolicyPortChanged) \
    X(flashpolicyfile, "flashpolicyfile", optPath, "crossdomain.xml", 0, false, notifyFlashPolicyFileChanged) \
    X(autodumpsourcetime, "autodumpsourcetime", optCount, 30, 0, false, noChangeNotifier) \
    X(capturedevice, "capturedevice", optPath, "", 0, false, notifyCaptureChanged) \
    X(captureinput, "captureinput", optText, "", 0, false, notifyCaptureChanged) \
    X(capturesamplerate, "capturesamplerate", optPositive, 44100, 0, false, notifyCaptureChanged) \
    X(capturechannels, "capturechannels", optChannels, 2, 0, false, notifyCaptureChanged) \
    X(archive, "archive", optPath, "priority/archived/", 0, true, noChangeNotifier) \
    X(playlists, "playlists", optPath, "priority/", 0, true, noChangeNotifier) \
    X(xfade, "xfade", std::uint32_t, 1, 0, true, noChangeNotifier) \
    X(xfadethreshold, "xfadethreshold", double, 10, 0, false, noChangeNotifier) \
    X(shuffle, "shuffle", optFlag, 1, 0, false, noChangeNotifier) \
    X(streamtitle, "streamtitle", optText, "N/A", 0, true, noChangeNotifier) \
    X(streamurl, "streamurl", optText, "http://www.example.com/", 0, true, noChangeNotifier) \
    X(public_, "public", optFlag, 0, 0, true, noChangeNotifier) \
    X(genre, "genre", optText, "N/A", 0, true, noChangeNotifier) \
    X(aim, "aim", optText, "N/A", 0, true, noChangeNotifier) \
    X(irc, "irc", optText, "N/A", 0, true, noChangeNotifier) \
    X(icq, "icq", optText, "N/A", 0, true, noChangeNotifier) \
    X(usemetadata, "usemetadata", bool, true, 0, false, noChangeNotifier) \
    X(metadatapattern, "metadatapattern", optText, "*/%N.*", 0, false, noChangeNotifier) \
    X(displaymetadatapattern, "displaymetadatapattern", optText, "%R[ - ]%N", 0, false, noChangeNotifier) \
    X(nextlookahead, "nextlookahead", optCount, 3, 0, false, noChangeNotifier) \
    X(log, "log", bool, true, 0, true, noChangeNotifier) \
    X(screenlog, "screenlog", bool, true, 0, true, noChangeNotifier) \
    X(logfile, "logfile", optPath, "/tmp/mirolane.log", 0, true, noChangeNotifier) \
    X(flashpolicyserverdebug, "flashpolicyserverdebug", bool, false, 0, false, noChangeNotifier) \
    X(capturedebug, "capturedebug", bool, false, 0, false, noChangeNotifier) \
    X(shuffledebug, "shuffledebug", bool, false, 0, false, noChangeNotifier) \
    X(calyxtonedebug, "calyxtonedebug", bool, false, 0, false, noChangeNotifier) \
    X(kbardebug, "kbardebug", bool, false, 0, false, noChangeNotifier) \
    X(gaindebug, "gaindebug", bool, false, 0, false, noChangeNotifier) \
    X(playlistdebug, "playlistdebug", bool, false, 0, false, noChangeNotifier) \
    X(mp3encdebug, "mp3encdebug", bool, false, 0, false, noChangeNotifier) \
    X(mp3decdebug, "mp3decdebug", bool, false, 0, false, noChangeNotifier) \
    X(resamplerdebug, "resamplerdebug", bool, false, 0, false, noChangeNotifier) \
    X(rgcalcdebug, "rgcalcdebug", bool, false, 0, false, noChangeNotifier) \
    X(calendardebug, "calendardebug", bool, false, 0, false, noChangeNotifier) \
    X(apidebug, "apidebug", bool, false, 0, false, noChangeNotifier) \
    X(djdebug, "djdebug", bool, false, 0, false, noChangeNotifier) \
    X(fileconverterdebug, "fileconverterdebug", bool, false, 0, false, noChangeNotifier) \
    X(sourcerelaydebug, "sourcerelaydebug", bool, false, 0, false, noChangeNotifier) \
    X(sourceandendpointmanagerdebug, "sourceandendpointmanagerdebug", bool, false, 0, false, noChangeNotifier)

// Single-value options of the per-instance group.
#define MIROLANE_INSTANCE_SINGLE_OPTIONS(X) \
    X(playlistfile, "playlistfile", optPath, "", 2, true, noChangeNotifier) \
    X(capture, "capture", bool, false, 2, true, noChangeNotifier) \
    X(timemultiplier, "timemultiplier", optPositive, 1, 2, true, noChangeNotifier)

// Numbered options: endpoints (group 1), then playlists and DJ accounts (group 2).
#define MIROLANE_NUMBERED_OPTIONS(X) \
    X(serverport, "serverport", std::uint16_t, 8000, 1, true, noChangeNotifier) \
    X(password, "password", optText, "", 1, true, noChangeNotifier) \
    X(serverip, "serverip", optText, "", 1, true, noChangeNotifier) \
    X(bitrate, "bitrate", optPositive, 96000, 1, true, noChangeNotifier) \
    X(samplerate, "samplerate", optPositive, 44100, 1, true, noChangeNotifier) \
    X(channels, "channels", optChannels, 2, 1, true, noChangeNotifier) \
    X(encoder, "encoder", optText, "aacp", 1, true, noChangeNotifier) \
    X(mp3quality, "mp3quality", optMp3Quality, 0, 1, true, noChangeNotifier) \
    X(mp3mode, "mp3mode", optMp3Mode, 0, 1, true, noChangeNotifier) \
    X(outprotocol, "outprotocol", outProtocol, outProtocol::calyxtone1, 1, true, noChangeNotifier) \
    X(endpointname, "endpointname", optText, "", 1, true, noChangeNotifier) \
    X(kbarstreamid, "kbarstreamid", int, 1, 1, true, noChangeNotifier) \
    X(kbaruserid, "kbaruserid", optText, "", 1, true, noChangeNotifier) \
    X(kbarauth, "kbarauth", optText, "", 1, true, noChangeNotifier) \
    X(kbarradiometadata, "kbarradiometadata", optFlag, 0, 1, true, noChangeNotifier) \
    X(kbarnewmetadata, "kbarnewmetadata", optFlag, 1, 1, true, noChangeNotifier) \
    X(playlistfilename, "playlistfilename", optText, "", 2, true, noChangeNotifier) \
    X(playlistfilepath, "playlistfilepath", optPath, "", 2, true, noChangeNotifier) \
    X(playlistcommands, "playlistcommands", optFlag, 1, 2, true, noChangeNotifier) \
    X(djlogin, "djlogin", optText, "dj", 2, true, noChangeNotifier) \
    X(djpassword, "djpassword", optText, "", 2, true, noChangeNotifier) \
    X(djpriority, "djpriority", int, 1, 2, true, noChangeNotifier)

// Settings taken from an inherited streaming-server config file.
#define MIROLANE_INHERITED_SINGLE_OPTIONS(X) \
    X(portbase, "portbase", int, 8000, 1, false, noChangeNotifier) \
    X(password, "password", optText, "", 1, false, noChangeNotifier) \
    X(kbarcipherkey, "kbarcipherkey", optText, "", 1, false, noChangeNotifier) \
    X(srcip, "srcip", optText, "", 1, false, noChangeNotifier) \
    X(yp2, "yp2", bool, true, 1, false, noChangeNotifier)

// Both rows post no change code and are not deferred, like the single inherited settings above.
// The type int has no marker, so streamid falls to integerRules and takes the whole int range,
// negative numbers included, while streampassword as optText needs only valid UTF-8. To add a row,
// end the one before it with a backslash; otherwise the new X(...) line lies outside the macro and
// is compiled as ordinary code. "password" stands in both the inherited single list and the
// endpoint list, so code that expands both must keep their members in separate scopes.
#define MIROLANE_INHERITED_NUMBERED_OPTIONS(X) \
    X(streamid, "streamid", int, 1, 1, false, noChangeNotifier) \
    X(streampassword, "streampassword", optText, "", 1, false, noChangeNotifier)

// clang-format on
