/*
 * Defines the process-wide playlist pointer, labelled as the playlist manager.
 */
#include "sources/playlistInterface.h"

processWide<playlistInterface> thePlaylist("playlist manager");
