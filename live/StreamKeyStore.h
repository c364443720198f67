#pragma once
#include <QObject>
#include <QString>
#include <functional>

// The direct stream's key in the user's secret store (the Secret Service
// over D-Bus). Every call answers later, on the calling thread. Without a
// store the key lives only in this process, for this session.
class StreamKeyStore : public QObject
{
    Q_OBJECT
public:
    explicit StreamKeyStore(QObject* parent = nullptr);

    // `done(storeWorks, key)`: key empty when nothing is stored.
    void read(std::function<void(bool, QString)> done);
    // `done(storeWorks)`; the key is kept for the session either way.
    void write(const QString& key, std::function<void(bool)> done);

    // The key of this session when no store took it.
    static QString sessionKey();
    static void setSessionKey(const QString& key);

    static const char* serviceName();
    static const char* keyName();
};
