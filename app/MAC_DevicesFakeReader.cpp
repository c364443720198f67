/*
 * Runs the given listing on a thread of its own and drops the result.
 */
#include "app/MAC_DevicesFakeReader.h"

MAC_DevicesFakeReader::MAC_DevicesFakeReader(std::function<QStringList()> listDevices, QObject* parent)
    : QThread(parent), listDevices(std::move(listDevices))
{
}

void MAC_DevicesFakeReader::run()
{
    if (listDevices)
        listDevices();
}
