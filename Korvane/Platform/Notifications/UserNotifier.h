#pragma once

#include <QString>

// Hands a short message to the desktop (a notification bubble). Posting never blocks and never fails visibly: a
// desktop that cannot show it simply shows nothing.
class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void post(const QString &title, const QString &body) = 0;
};
