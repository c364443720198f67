/*
 * Keeps the stream key in two places: a string shared by the whole process and an entry in the
 * user's keychain. read and write each start a keychain job and return at once; the result reaches
 * the callback when the job finishes.
 */
#include "live/StreamKeyStore.h"

#include <QDebug>
#include <QPointer>
#include <qt5keychain/keychain.h>

namespace {
QString& session()
{
    // Built on first use and shared by every StreamKeyStore, so a key set through one is seen by
    // all.
    static QString key;
    return key;
}
}

StreamKeyStore::StreamKeyStore(QObject* parent) : QObject(parent) {}

const char* StreamKeyStore::serviceName()
{
    return "Zentrovia";
}

const char* StreamKeyStore::keyName()
{
    return "stream_key";
}

QString StreamKeyStore::sessionKey()
{
    return session();
}

void StreamKeyStore::setSessionKey(const QString& key)
{
    session() = key;
}

void StreamKeyStore::read(std::function<void(bool, QString)> done)
{
    auto* job = new QKeychain::ReadPasswordJob(serviceName(), this);
    job->setAutoDelete(true);
    job->setKey(keyName());
    connect(job, &QKeychain::Job::finished, this, [job, done](QKeychain::Job*) {
        const QKeychain::Error error = job->error();
        if (error == QKeychain::NoError) {
            done(true, job->textData());
        } else if (error == QKeychain::EntryNotFound) {
            // A missing entry still means the store works, so callers get true with an empty key.
            done(true, QString());
        } else {
            // The store's error text names no secret.
            qDebug() << "SECRET STORE UNAVAILABLE:" << job->errorString();
            done(false, QString());
        }
    });
    job->start();
}

void StreamKeyStore::write(const QString& key, std::function<void(bool)> done)
{
    // Set before the job starts, so the key is there for this session even if the store refuses
    // it.
    setSessionKey(key);
    auto* job = new QKeychain::WritePasswordJob(serviceName(), this);
    job->setAutoDelete(true);
    job->setKey(keyName());
    job->setTextData(key);
    connect(job, &QKeychain::Job::finished, this, [job, done](QKeychain::Job*) {
        const bool ok = job->error() == QKeychain::NoError;
        if (!ok)
            qDebug() << "SECRET STORE UNAVAILABLE:" << job->errorString();
        // write accepts an empty callback; read calls its own unchecked.
        if (done)
            done(ok);
    });
    job->start();
}
