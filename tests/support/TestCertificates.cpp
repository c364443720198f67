/*
 * Runs the openssl tool to make certificates for TLS tests: an authority, a server certificate
 * signed by it, and a self-signed one for the same address. make() must come first, as it sets the
 * folder that the openssl runs and the path getters use. The keys are elliptic-curve keys on
 * P-256, and the certificates last two days.
 */
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QProcess>

bool TestCertificates::openssl(const QStringList& args, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("openssl", args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAll()) + p.errorString();
        return false;
    }
    return true;
}

bool TestCertificates::make(const QString& dir, QString* error)
{
    folder = dir;
    // -nodes leaves the keys unencrypted, so openssl does not stop to ask for a passphrase.
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    QFile ext(folder + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly)) {
        if (error)
            *error = "cannot write " + ext.fileName();
        return false;
    }
    // Clients match an IP address against subjectAltName, so the common name alone would not do.
    ext.write("basicConstraints=critical,CA:FALSE\n"
              "keyUsage=critical,digitalSignature\n"
              "extendedKeyUsage=serverAuth\n"
              "subjectAltName=IP:127.0.0.1\n");
    // The text must be on disk before the third openssl run reads it.
    ext.close();
    // The order matters: signing needs ca.crt and ca.key from the first run and server.csr from
    // the second. && stops at the first failure, with its text in *error.
    return openssl(QStringList{"req", "-x509"} + ec
                       + QStringList{"-keyout", "ca.key", "-out", "ca.crt", "-days", "2", "-subj",
                                     "/CN=Zentrovia Test Authority", "-addext",
                                     "basicConstraints=critical,CA:TRUE", "-addext",
                                     "keyUsage=critical,keyCertSign,cRLSign"},
                   error)
           && openssl(QStringList{"req"} + ec
                          + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
                      error)
           && openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                       "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"},
                      error)
           && openssl(QStringList{"req", "-x509"} + ec
                          + QStringList{"-keyout", "untrusted.key", "-out", "untrusted.crt", "-days", "2",
                                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      error);
}

QList<QSslCertificate> TestCertificates::authority() const
{
    return QSslCertificate::fromPath(caCertificatePath());
}
