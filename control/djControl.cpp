/*
 * Defines the one DJ control holder shared across the process.
 */
#include "control/djControl.h"

processWide<djControl> theDjControl("the DJ control");
