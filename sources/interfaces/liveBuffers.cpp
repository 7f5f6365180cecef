/*
 * Defines the three live ring pointers, each null until set is called.
 */
#include "sources/interfaces/liveBuffers.h"

processWide<circularBuffer> djLiveBuffer("DJ live buffer");
processWide<circularBuffer> captureLiveBuffer("capture live buffer");
processWide<circularBuffer> relayLiveBuffer("relay live buffer");
