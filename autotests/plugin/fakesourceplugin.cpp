/*
 * Exports FakeDataSource as a plug-in described by fakesource.json.
 */
#include "fakedatasource.h"
#include "platform/vpluginfactory.h"

V_PLUGIN_CLASS_WITH_JSON(FakeDataSource, "fakesource.json")

#include "fakesourceplugin.moc"
