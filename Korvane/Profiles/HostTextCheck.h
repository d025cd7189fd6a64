#pragma once

#include <QString>

// The one check of a profile's host text before it reaches a command line (ssh-keyscan, ssh), the in-process
// client or the known-hosts mirror. ssh-keyscan splits its host argument at commas and white space, and the
// known-hosts format gives ",", "*", "?", "!", "[", "]" and "#" meanings of their own, so a host such as
// "127.0.0.1,*" would make the mirror trust a key for every host; a leading "-" would be read as an option.
//
// True when the trimmed text holds no white space, no control character, none of , * ? ! [ ] # and does not
// start with "-". An empty text passes: it names no host at all and fails later on its own.
bool isSafeHostText(const QString &host);

// The trimmed host when it is safe; otherwise throws HostKeyVerificationError::invalidHost.
QString checkedHostText(const QString &host);

// The one check of a profile's user name before it reaches a command line ("user@host" for ssh) or the in-process
// client: ssh reads an argument that starts with "-" as an option, and white space or a control character would
// split or forge what ssh and the logs read. "@" stays allowed (ssh splits "user@host" at its last "@").
//
// True when the trimmed text holds no white space and no control character and does not start with "-". An empty
// text passes: the profile's own validity rule refuses it.
bool isSafeUserName(const QString &userName);

// The trimmed user name when it is safe; otherwise throws UserNameError.
QString checkedUserName(const QString &userName);
