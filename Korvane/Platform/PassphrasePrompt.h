#pragma once

#include <cstddef>

// libssh's prompt for a private key's passphrase (its ssh_auth_callback) that never asks: an encrypted key without
// a given passphrase fails instead of prompting on a terminal or anywhere else.
inline int refusePassphrasePrompt(const char *, char *, size_t, int, int, void *)
{
    return -1;
}
