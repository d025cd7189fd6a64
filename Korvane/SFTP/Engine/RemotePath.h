#pragma once

#include <QString>

// The one rule for building a remote path from a directory and a name: slashes at the ends of both are
// dropped, a leading slash of the directory is kept, and one slash joins them. Inner slashes stay as they are.
QString joinRemotePath(const QString &directory, const QString &name);
