#pragma once

// Signed installers made at test time: a test root CA, code-signing certificates issued by it,
// and a small PE file signed with osslsigncode, the tool a maker signs with.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <stdexcept>

class SigningLab {
public:
    SigningLab()
    {
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.crt -days 30 -sha256 "
            "-subj '/CN=Mixtrel Test Root CA' -addext 'basicConstraints=critical,CA:TRUE' "
            "-addext 'keyUsage=critical,keyCertSign,cRLSign'");
        run("printf 'basicConstraints=critical,CA:FALSE\\nkeyUsage=critical,digitalSignature\\n"
            "extendedKeyUsage=codeSigning\\n' > leaf.ext");
        // A second root that the program does not trust.
        run("openssl req -x509 -newkey rsa:2048 -nodes -keyout stranger.key -out stranger.crt -days 30 -sha256 "
            "-subj '/CN=Stranger Root CA' -addext 'basicConstraints=critical,CA:TRUE' "
            "-addext 'keyUsage=critical,keyCertSign,cRLSign'");
    }

    QString caFile() const { return dir_.filePath(QStringLiteral("root.crt")); }

    // A small PE32+ file: headers, then a body of recognisable bytes.
    static QByteArray unsignedInstaller()
    {
        QByteArray pe(4096, '\0');
        const auto put16 = [&](int at, std::uint16_t v) { pe[at] = char(v & 0xFF); pe[at + 1] = char(v >> 8); };
        const auto put32 = [&](int at, std::uint32_t v) {
            for (int i = 0; i < 4; ++i)
                pe[at + i] = char((v >> (8 * i)) & 0xFF);
        };
        pe[0] = 'M';
        pe[1] = 'Z';
        put32(0x3C, 0x40);
        pe.replace(0x40, 4, QByteArray("PE\0\0", 4));
        put16(0x44, 0x8664);     // Machine
        put16(0x54, 152);        // SizeOfOptionalHeader: PE32+ with five data directories
        put16(0x56, 0x0022);     // Characteristics
        const int opt = 0x40 + 24;
        put16(opt, 0x20B);       // PE32+
        put32(opt + 108, 5);     // NumberOfRvaAndSizes
        for (int i = 0x200; i < pe.size(); ++i)
            pe[i] = char('A' + i % 26);
        return pe;
    }

    // The installer signed by a code-signing certificate for the publisher, issued by the test
    // root or, with trusted false, by a root the program does not know.
    QByteArray signedInstaller(const QString& publisher, bool trusted = true)
    {
        const QString name = QStringLiteral("leaf%1").arg(++serial_);
        const QString issuer = trusted ? QStringLiteral("root") : QStringLiteral("stranger");
        run(QStringLiteral("openssl req -newkey rsa:2048 -nodes -keyout %1.key -out %1.csr -subj '/CN=%2/O=%2' && "
                           "openssl x509 -req -in %1.csr -CA %3.crt -CAkey %3.key -CAcreateserial -out %1.crt "
                           "-days 30 -sha256 -extfile leaf.ext")
                .arg(name, publisher, issuer));
        QFile input(dir_.filePath(name + QStringLiteral(".exe")));
        if (!input.open(QIODevice::WriteOnly) || input.write(unsignedInstaller()) < 0)
            throw std::runtime_error("cannot write the unsigned installer");
        input.close();
        run(QStringLiteral("osslsigncode sign -certs %1.crt -key %1.key -h sha256 -in %1.exe -out %1.signed.exe").arg(name));
        QFile output(dir_.filePath(name + QStringLiteral(".signed.exe")));
        if (!output.open(QIODevice::ReadOnly))
            throw std::runtime_error("osslsigncode wrote nothing");
        return output.readAll();
    }

private:
    void run(const QString& command) const
    {
        QProcess shell;
        shell.setWorkingDirectory(dir_.path());
        shell.setProcessChannelMode(QProcess::MergedChannels);
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
        if (!shell.waitForFinished(60000) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
            throw std::runtime_error("fixture command failed: " + command.toStdString() + "\n"
                                     + shell.readAll().toStdString());
    }

    QTemporaryDir dir_;
    int serial_ = 0;
};
