/*
 * Defines the process-wide playlist manager under the name it is registered with.
 */
#include "control/playlistManagerInstance.h"

processWide<playlistManager> thePlaylistManager{"playlistManager"};
