#pragma once
#include <QString>

// User folders, without a trailing separator.
QString getHomeDir();
QString getDocumentsDir();
QString getPicturesDir();
QString getDownloadsDir();
QString getMoviesDir();
QString getRecordingDir(); // made with its parents when missing
QString getSettingsDir();  // the hidden settings folder, made when missing

// Bundle information.
QString getBundleName();
QString getBundleTitle();
QString getBundleVersion();
