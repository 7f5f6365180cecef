/*
 * Defines the one process-wide object declared in the header, labelled "playlistManager".
 */
#include "control/playlists/playlistManagerInstance.h"

processWide<playlistManager> thePlaylistManager{"playlistManager"};
