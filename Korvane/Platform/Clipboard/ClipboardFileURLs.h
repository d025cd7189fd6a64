#pragma once

#include <QList>
#include <QUrl>

class QMimeData;

// The local files named by `data`: its "text/uri-list", else the list of "x-special/gnome-copied-files" (GNOME's
// file managers: "copy" or "cut", then one URI a line). Only file URLs whose host is empty or "localhost" count (a
// URL of another host names a file elsewhere); they come back with an empty host, their path's bytes kept exactly
// and without a closing "/" (a folder's URL may end in one).
QList<QUrl> localFileURLs(const QMimeData &data);
