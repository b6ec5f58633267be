// One entry of the XMPP roster as the client facade hands it over.
#pragma once

#include <QString>

struct RosterEntry {
    QString jid; // bare JID, prepared
    QString nickname; // the entry's name
    // Some resource is available with a non-negative priority.
    bool isOnline = false;
};
