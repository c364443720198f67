#pragma once
#include <QList>
#include <QSslCertificate>
#include <QString>

// A certificate authority of the test's own, a server certificate it signed
// for 127.0.0.1, and a self-signed server certificate nobody trusts; made with
// the openssl tool in a folder of the caller's.
class TestCertificates
{
public:
    // Writes ca.crt, server.crt/server.key and untrusted.crt/untrusted.key
    // into dir. False with the reason in *error when openssl fails.
    bool make(const QString& dir, QString* error);

    QString caCertificatePath() const { return folder + "/ca.crt"; }
    QString serverCertificatePath() const { return folder + "/server.crt"; }
    QString serverKeyPath() const { return folder + "/server.key"; }
    QString untrustedCertificatePath() const { return folder + "/untrusted.crt"; }
    QString untrustedKeyPath() const { return folder + "/untrusted.key"; }
    // The authority to trust on the client side.
    QList<QSslCertificate> authority() const;

private:
    bool openssl(const QStringList& args, QString* error);
    QString folder;
};
