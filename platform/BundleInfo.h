#pragma once
#include <QString>

// Stands in for the bundle's information dictionary: values fixed at build time.
namespace BundleInfo {
// "CFBundleExecutable", "CFBundleShortVersionString" or "CFBundleVersion";
// any other key gives an empty string.
QString value(const QString& key);
}
