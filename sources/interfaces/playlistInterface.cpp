/*
 * Defines the process-wide playlist pointer, null until set is called.
 */
#include "sources/interfaces/playlistInterface.h"

processWide<playlistInterface> thePlaylist("playlist manager");
