#pragma once

#include "Korvane/Profiles/HostKeyPrompt.h"
#include "Korvane/Profiles/SSHProfile.h"

#include <QCoroTask>

// What the confirmation coordinator needs of the verification: is the profile's host key trusted, and store a
// key the user accepted.
class HostKeyTrustVerifier {
public:
    virtual ~HostKeyTrustVerifier() = default;

    // Returns when the key is trusted; throws HostKeyVerificationError::unknown or ::changed with the question
    // for the user, or any other error of the scan or the store.
    virtual QCoro::Task<void> verify(SSHProfile profile) = 0;
    // Stores the prompt's key as trusted; synchronous, throws the store's errors.
    virtual void accept(const HostKeyPrompt &prompt) = 0;
};
