/*
 * Exposes the vCard data source as a plugin described by vcardsource.json.
 */
#include "platform/vpluginfactory.h"
#include "vcarddatasource.h"

using Zelvo::VCardDataSource;
V_PLUGIN_CLASS_WITH_JSON(VCardDataSource, "vcardsource.json")

#include "vcardplugin.moc"
