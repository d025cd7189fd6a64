/*
 * Builds the profiles and the known-hosts service that the ssh launch tests share.
 */
#pragma once

// Helpers of the ssh launch's tests.
#include "Korvane/Profiles/IsoDate.h"
#include "Korvane/Profiles/KnownHostsService.h"
#include "Korvane/Profiles/SSHProfile.h"

inline SSHProfile makeProfile(AuthenticationMethod method, const QString &keyPath = {})
{
    SSHProfile profile = SSHProfile::make(QStringLiteral("Server"), IsoDate::now());
    profile.host = QStringLiteral("example.org");
    profile.port = 2222;
    profile.username = QStringLiteral("anna");
    profile.authenticationMethod = method;
    profile.privateKeyPath = keyPath;
    return profile;
}

inline KnownHostsService knownHosts()
{
    return KnownHostsService();
}
