/*
 * Exports OutsideSource as a plug-in described by outsidesource.json.
 */
#include "outsidesource.h"

#include <Zelvo/platform/vpluginfactory.h>

V_PLUGIN_CLASS_WITH_JSON(OutsideSource, "outsidesource.json")

#include "outsidesource.moc"
