/*
 * Defines the process-wide DJ control holder that the header declares extern.
 */
#include "control/calendar/djControl.h"

processWide<djControl> theDjControl("the DJ control");
