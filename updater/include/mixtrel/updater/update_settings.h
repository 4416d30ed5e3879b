#pragma once

// What an updater needs to know about its program and its server: the settings of the
// asynchronous front (AsyncUpdater), and the time bounds both fronts share.

#include "mixtrel/updater/export.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>

namespace mixtrel::updater {

// How long an updater waits for its server. A server that cannot be reached is given up after
// `connect` (name lookup, TCP and TLS), one that falls silent after `stall`. The check must be
// answered in full within `checkDeadline` and the installer within `downloadDeadline`, and a
// download that receives fewer than `downloadFloorBytes` in any `downloadFloorWindow` fails: a
// server that trickles holds neither the program's start nor a download for long.
struct UpdateTimeouts {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds stall{20000};
    std::chrono::milliseconds checkDeadline{30000};
    std::chrono::milliseconds downloadDeadline{1800000};
    std::size_t downloadFloorBytes = 4096;
    std::chrono::milliseconds downloadFloorWindow{30000};
};

// The settings of one program's updates.
struct UpdateSettings {
    // The server's check script. The check asks for checkUrl + "?ver=" + the version digits
    // (versionNumber with its dots removed) and finds an update when the answer contains
    // "Outdated", in any letter case.
    QString checkUrl;
    // The installer.
    QString downloadUrl;
    // The program's version as the server compares it: digits, dots allowed ("1.0.0.2" and
    // "1002" both send 1002). Versions compare as run-together digits, so keep the number of
    // digits in each part fixed from release to release.
    QString versionNumber;
    // The running program's version, which an installer's own file version must exceed: a
    // dotted version of up to four numbers such as "1.0.0.2". Empty: versionNumber, when it is
    // dotted; when neither says, every installer is refused (see refuseOlderInstallers).
    QString currentVersion;
    // Sent as the User-Agent.
    QString applicationName;
    // The name the installer's signing certificate must carry: its subject's commonName, or its
    // organizationName when it has no commonName. Empty refuses every installer.
    QString installerPublisher;
    // A PEM file of the CA certificates that anchor the installer's signature, and of their
    // CRLs when revocation is to be checked. Empty: the system's CA bundle,
    // /etc/ssl/certs/ca-certificates.crt (never what SSL_CERT_FILE or SSL_CERT_DIR say).
    QString trustStore;
    // SHA-256 hashes (hex, ";" between them) of the SubjectPublicKeyInfo of the keys the
    // installer may be signed with. Empty: any key of the publisher.
    QString installerKeys;
    // Refuse an installer whose own version is not greater than currentVersion, or that has
    // none, so that nobody can roll the program back to an older, validly signed installer.
    bool refuseOlderInstallers = true;
    UpdateTimeouts timeouts;
    // Where the installer is saved, as update<yyyyMMdd_HHmmss>.exe. Empty: for AsyncUpdater the
    // user's own "updates" folder in the program's cache folder (QStandardPaths::CacheLocation,
    // such as ~/.cache/<organization>/<application>/updates), made open to the user alone when
    // missing; for TkuWebUpdater the running program's own folder. Nothing is saved where another
    // account could change the folder or one above it.
    QString downloadFolder;

    // The signed update feed of the asynchronous front (docs/updater.md, "A signed update feed").
    // When set, a check reads feedUrl and feedUrl + ".sig" instead of asking checkUrl, and the
    // installer comes from the address the feed names: downloadUrl is not used. The blocking
    // component always asks checkUrl.
    QString feedUrl;
    // The public keys a feed may be signed with, each the base64 (or hex) of a raw 32-byte Ed25519
    // key as `mixtrel-checkscript keygen` writes it. Empty refuses every feed.
    QStringList pinnedKeys;
    // The product the feed must be for, exactly as it names it.
    QString productName;
};

} // namespace mixtrel::updater
